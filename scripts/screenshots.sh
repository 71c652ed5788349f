#!/usr/bin/env bash
# Screenshots of Fabreset's real window (Xvfb, no window manager) on a fresh rig with the rig's real
# clock, in one language: idle, refused, ready, running, the success box, the exit countdown after it,
# and a failed run.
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
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
rig=$work/rig
"$simctl" create "$rig" >/dev/null
sed -i "s/^language=.*/language=$lang/" "$rig/rig.ini"
# A program folder of its own, so that the run logs stay out of the build.
cp -r "$build/bin" "$work/program"
export LOCKWARDEN_RIG=$rig QT_QPA_PLATFORM=xcb
unset LOCKWARDEN_CLOCK

window() { xdotool search --sync --onlyvisible --name "$1" | head -1; }
# Grabs the main window as one picture.
shot() {
  sleep "${2:-1}"
  local w; w=$(window "Lockwarden Reset Tool")
  import -window root "$work/screen.png"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1.png"
}
click() {  # x y inside the main window's client area
  local w; w=$(window "Lockwarden Reset Tool")
  xdotool mousemove --window "$w" "$1" "$2" click 1
}
start() { "$work/program/Fabreset" >/dev/null 2>&1 & pid=$!; }
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=; }
# A factory-fresh drive, with faults when given; prints its serial.
plug() {
  local serial; serial=$("$simctl" plug "$rig" KT8G)
  for fault in "$@"; do "$simctl" fault "$rig" "$serial" "$fault" >/dev/null; done
  echo "$serial"
}
press_start_and_reset() {
  click 308 28    # START: the full view with the memo
  sleep 1
  click 308 164   # RESET
}

# Waiting for a drive.
start
shot "$name-idle" 3
stop

# A drive whose flash part is not listed: refused, the memo says so, and RESET starts nothing (the
# one line of the operator view that comes from the language file).
serial=$(plug "flashid=112233445566$(printf '00%.0s' $(seq 18))01")
start
sleep 4
press_start_and_reset
shot "$name-refused" 1
stop
"$simctl" unplug "$rig" "$serial" >/dev/null

# A factory-fresh drive, ready; START and RESET. Assigning the system blocks of the second pass
# takes the drive 8 seconds, with the progress bar half way.
serial=$(plug "slow=8000@DD0304")
start
shot "$name-ready" 4
press_start_and_reset
shot "$name-running" 5
# The success box over the window, then the countdown on EXIT once the box is closed.
box=
for _ in $(seq 60); do
  box=$(xdotool search --onlyvisible --name "Success!" 2>/dev/null | head -1) && [ -n "$box" ] && break
  sleep 1
done
sleep 1
import -window root "$work/screen.png"
convert "$work/screen.png" -trim +repage "$out/$name-success.png"
# The box goes on the key press, so the release finds no window: xdotool then reports an error.
xdotool key --window "$box" Return 2>/dev/null || true
shot "$name-countdown" 1.2
wait "$pid" || true
pid=

# A failed run: the drive refuses the third firmware bank of the second pass.
"$simctl" unplug "$rig" "$serial" >/dev/null
serial=$(plug "status=0x37@DD0308#3")
start
sleep 4
press_start_and_reset
shot "$name-failure" 8
stop
