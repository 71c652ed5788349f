#!/usr/bin/env bash
# Start-to-window times of the two programs, each started five times from a copy of the program
# folder on a rig of its own under Xvfb: from the start of the process until its window is mapped
# and visible. Fabreset on the shipped installation and with a part list of 100,000 extra lines
# (HWConfig.INI with that many part lines at the end of the first maker's section, [Kestrel], which
# the settings window lists at start); Sentrel from the CD-ROM unit of a drive that a RESET of
# Fabreset laid out with the shipped configuration.
# Usage: perf/startup.sh BUILD_DIR [STARTS] [EXTRA_LINES]   one line per figure: min median max (ms)
# Needs xvfb-run and xdotool; run it inside xvfb-run, or it starts one itself.
set -euo pipefail
build=$(cd "$1" && pwd)
starts=${2:-5}
extra=${3:-100000}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
simctl=$build/bin/simctl
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=xcb
unset LOCKWARDEN_CLOCK LOCKWARDEN_MODULE_UNIT

now_ms() { date +%s%3N; }
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=; }
# min median max of the numbers on stdin.
spread() { sort -n | awk '{v[NR]=$1} END {printf "%d %d %d\n", v[1], v[int((NR+1)/2)], v[NR]}'; }
# Starts a program (its path, then environment assignments) and prints the milliseconds until a
# visible window named $title is mapped; the program is stopped again.
time_window() {
  local title=$1 program=$2; shift 2
  local t0; t0=$(now_ms)
  env "$@" "$program" >/dev/null 2>&1 & pid=$!
  xdotool search --sync --onlyvisible --name "^$title" >/dev/null
  echo $(( $(now_ms) - t0 ))
  stop
}
# A program folder and a rig of its own with one factory-fresh drive.
fresh() {
  rm -rf "$work/program" "$work/rig"
  cp -r "$build/bin" "$work/program"
  "$simctl" create "$work/rig" >/dev/null
  "$simctl" plug "$work/rig" KT8G >/dev/null
}

fresh
for _ in $(seq "$starts"); do
  time_window "Lockwarden Reset Tool" "$work/program/Fabreset" LOCKWARDEN_RIG="$work/rig"
done | spread | sed 's/^/Fabreset, shipped installation: /'

# The key lines of the [Kestrel] section (up to the next header) in the HWConfig.INI on stdin.
kestrel_parts() {
  awk '{ sub(/\r$/, "") } /^\[/ { s = $0 == "[Kestrel]" } s && /=/ { n++ } END { print n + 0 }'
}
# The extra part lines, which no drive's flash ID matches, go before the header that follows
# [Kestrel] (the file's lines end in CR LF).
awk -v n="$extra" '
  function parts() { for (i = 0; i < n; i++) printf "Extra%d=XP%d,0xEE,0x01,0x02,0x03,0x04,0x05,1,4096,128,4096,218,0,0,XP\r\n", i, i; s = 0 }
  { line = $0; sub(/\r$/, "", line) }
  s && line ~ /^\[/ { parts() }
  { print }
  line == "[Kestrel]" { s = 1 }
  END { if (s) parts() }' "$build/bin/HWConfig.INI" > "$work/program/HWConfig.INI"
shipped=$(kestrel_parts < "$build/bin/HWConfig.INI")
listed=$(kestrel_parts < "$work/program/HWConfig.INI")
if [ "$listed" -ne $((shipped + extra)) ]; then
  echo "[Kestrel] holds $listed part lines, not $shipped + $extra" >&2
  exit 1
fi
for _ in $(seq "$starts"); do
  time_window "Lockwarden Reset Tool" "$work/program/Fabreset" LOCKWARDEN_RIG="$work/rig"
done | spread | sed "s/^/Fabreset, $extra extra part lines under [Kestrel]: /"

# A RESET with the shipped configuration, through the real window, so that the drive has its CD-ROM
# unit; then Sentrel from that unit.
fresh
LOCKWARDEN_RIG="$work/rig" "$work/program/Fabreset" >/dev/null 2>&1 & pid=$!
w=$(xdotool search --sync --onlyvisible --name "^Lockwarden Reset Tool" | head -1)
for _ in $(seq 30); do
  xdotool mousemove --window "$w" 308 28 click 1   # START, once the drive is ready
  sleep 1
  [ "$(xdotool getwindowgeometry --shell "$w" | sed -n 's/^HEIGHT=//p')" -gt 100 ] && break
done
xdotool mousemove --window "$w" 308 164 click 1    # RESET
box=
for _ in $(seq 120); do
  box=$(xdotool search --onlyvisible --name "^Success!" 2>/dev/null | head -1) && [ -n "$box" ] && break
  sleep 1
done
[ -n "$box" ] || { echo "the reset did not end in its success box" >&2; exit 1; }
xdotool key --window "$box" Return 2>/dev/null || true
wait "$pid" || true
pid=
for _ in $(seq "$starts"); do
  time_window "Sentrel" "$work/program/Sentrel" LOCKWARDEN_RIG="$work/rig" LOCKWARDEN_MODULE_UNIT=cd
done | spread | sed 's/^/Sentrel, from the CD-ROM unit of a reset drive: /'
