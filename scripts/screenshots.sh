#!/usr/bin/env bash
# Screenshots of Fabreset's real window (Xvfb, no window manager) on a fresh rig: idle, ready,
# running, success and a failed run, in one language.
# Usage: scripts/screenshots.sh BUILD_DIR OUT_DIR [LANGID] [NAME]   (LANGID 0x409 English, 0x404 CHT)
# Needs xvfb-run, xdotool and ImageMagick; run it inside xvfb-run, or it starts one itself.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
lang=${3:-0x409}
name=${4:-eng}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
simctl=$build/bin/simctl
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
rig=$work/rig
"$simctl" create "$rig" >/dev/null
sed -i "s/^language=.*/language=$lang/" "$rig/rig.ini"
# A program folder of its own, so that the run logs stay out of the build.
cp -r "$build/bin" "$work/program"
export LOCKWARDEN_RIG=$rig QT_QPA_PLATFORM=xcb
window() { xdotool search --sync --onlyvisible --name "$1" | head -1; }
# Grabs the main window (and, with a box, the box's window beside it) as one picture.
shot() {
  sleep "${2:-1}"
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "$(geometry)" +repage "$out/$1.png"
}
geometry() {
  local w; w=$(window "Lockwarden Reset Tool")
  eval "$(xdotool getwindowgeometry --shell "$w")"
  echo "${WIDTH}x${HEIGHT}+${X}+${Y}"
}
click() {  # x y inside the main window's client area
  local w; w=$(window "Lockwarden Reset Tool")
  xdotool mousemove --window "$w" "$1" "$2" click 1
}

start() { "$work/program/Fabreset" >/dev/null 2>&1 & pid=$!; }
stop() { kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; }

# Waiting for a drive.
start
shot "$name-idle" 3
stop
# A drive whose flash part is not listed: refused, and the memo says so.
serial=$("$simctl" plug "$rig" KT8G)
"$simctl" fault "$rig" "$serial" "flashid=112233445566$(printf '00%.0s' $(seq 18))01" >/dev/null
start
sleep 4
click 308 28     # START: the full view with the memo
shot "$name-refused" 1
stop
"$simctl" unplug "$rig" "$serial" >/dev/null
# A factory-fresh drive: ready, then START and RESET.
serial=$("$simctl" plug "$rig" KT8G)
start
shot "$name-ready" 4
click 308 28     # START
sleep 1
click 308 164    # RESET
shot "$name-running" 2
# The success box: the screen around the window and the box.
for _ in $(seq 60); do
  xdotool search --onlyvisible --name "Success!" >/dev/null 2>&1 && break
  sleep 1
done
sleep 1
import -window root "$work/screen.png"
convert "$work/screen.png" -trim +repage "$out/$name-success.png"
xdotool key --window "$(window "Success!")" Return
wait $pid || true

# A failed run: the drive refuses the third firmware bank.
"$simctl" unplug "$rig" "$serial" >/dev/null
serial=$("$simctl" plug "$rig" KT8G)
"$simctl" fault "$rig" "$serial" 'status=0x37@DD0308#3' >/dev/null
"$work/program/Fabreset" >/dev/null 2>&1 & pid=$!
sleep 4
click 308 28
sleep 1
click 308 164
shot "$name-failure" 8
kill $pid
