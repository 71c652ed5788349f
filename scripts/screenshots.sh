#!/usr/bin/env bash
# Screenshots of Fabreset's real window (Xvfb, no window manager) on a fresh rig with the rig's real
# clock, in one language: idle, refused, ready, running, the success box, the exit countdown after it,
# and a failed run. Each picture is taken once the window shows its state, and checked; the exit
# status is 1 when a picture could not be taken in its state (it is then left out), else 0.
# Usage: scripts/screenshots.sh BUILD_DIR OUT_DIR [LANGID] [NAME]   (LANGID 0x409 English, 0x404 CHT)
# Needs xvfb-run, xdotool and ImageMagick; run it inside xvfb-run, or it starts one itself.
# WAIT_SECONDS (60 by default) bounds the wait for each state.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
lang=${3:-0x409}
name=${4:-eng}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
source "$here/screenshot-lib.sh"
set_up_work "$build"
sed -i "s/^language=.*/language=$lang/" "$rig/rig.ini"

# Where the window's parts lie besides those the helpers know: the memo and the EXIT button.
memo_area=240x140+20+92
exit_area=66x18+275+44
run_logs() { find "$program/LogFiles" -name '*.LOG' 2>/dev/null | wc -l; }
step_now() { tail -n 1 "$program/.LOG" 2>/dev/null | tr -d '\r'; }

# The states the pictures show, each a test of a picture of the window (and of the run's logs).
idle() { fabreset_icon_is grey "$1" && ! area_has_text "$1" "$fabreset_serial_area"; }
# Pressing RESET on a refused drive adds a line to the memo; the icon stays red.
refused() { fabreset_icon_is red "$1" && fabreset_full_view "$1" && ! same_area "$1" "$work/before-reset.png" "$memo_area"; }
# The second pass assigning the system blocks, which the fault slows down.
running() { [ "$(run_logs)" -ge 2 ] && [ "$(step_now)" = "Assign SYSandVU..." ] && fabreset_icon_is blue "$1"; }
# A pass failed: the red icon, and the newest run log holds the slot's status line, which a run
# log gets when its pass failed.
failed() {
  local newest
  newest=$(ls -t "$program"/LogFiles/*/*.LOG 2>/dev/null | head -n 1)
  fabreset_icon_is red "$1" && fabreset_full_view "$1" && [ -n "$newest" ] && grep -aq "Status = " "$newest"
}
# EXIT shows the countdown: its first change after the success box has gone is to EXIT[3].
counting_down() {
  if [ ! -f "$work/exit-before.png" ]; then
    window_named "Success!" >/dev/null || cp "$1" "$work/exit-before.png"
    return 1
  fi
  ! same_area "$1" "$work/exit-before.png" "$exit_area"
}

wait_for() { wait_for_window fabreset_window "$@"; }
# Waits for the state, then takes the picture OUT_DIR/NAME.png while the tool is stopped in it.
shot_when() {
  local picture=$1
  shift
  wait_for "$@" && step_until "$pid" fabreset_window "$work/shot.png" "$@" || return 1
  mv "$work/shot.png" "$out/$picture.png"
  kill -CONT "$pid"
}

start() { "$program/Fabreset" >"$work/program.log" 2>&1 & pid=$!; }
# A factory-fresh drive, with faults when given; prints its serial.
plug() {
  local serial; serial=$("$simctl" plug "$rig" KT8G)
  for fault in "$@"; do "$simctl" fault "$rig" "$serial" "$fault" >/dev/null; done
  echo "$serial"
}
press_start_and_reset() { fabreset_start_and_reset "$work/before-reset.png"; }

# The success box over the window, once the box is painted: the screen cut to what is not
# background. Then the box is closed, and the countdown's first step taken.
shot_success_and_countdown() {
  local until=$((SECONDS + wait_seconds)) box=
  while ((SECONDS < until)) && [ -z "$box" ]; do
    box=$(window_named "Success!") && grab "$box" "$work/box.png" && painted "$work/box.png" &&
      area_has_text "$work/box.png" 200x40+10+10 || box=
    sleep 0.2
  done
  [ -n "$box" ] || { note_failure "$name-success: no success box painted within $wait_seconds s"; return 1; }
  sleep 0.5  # the box's text laid out
  import -window root "$work/screen.png"
  convert "$work/screen.png" -trim +repage "$out/$name-success.png"
  kill -STOP "$pid"
  # The box goes on the key press, so the release finds no window: xdotool then reports an error.
  xdotool key --window "$box" Return 2>/dev/null || true
  step_until "$pid" fabreset_window "$work/shot.png" counting_down || return 1
  mv "$work/shot.png" "$out/$name-countdown.png"
  kill -CONT "$pid"
}

# Waiting for a drive.
start
shot_when "$name-idle" idle || true
stop_program

# A drive whose flash part is not listed: refused, the memo says so, and RESET starts nothing (the
# one line of the operator view that comes from the language file).
serial=$(plug "flashid=112233445566$(printf '00%.0s' $(seq 18))01")
start
{ wait_for fabreset_icon_is red && press_start_and_reset && shot_when "$name-refused" refused; } || true
stop_program
"$simctl" unplug "$rig" "$serial" >/dev/null

# A factory-fresh drive, ready; START and RESET. Assigning the system blocks of the second pass
# takes the drive 15 seconds, with the progress bar half way.
touch "$program/.LOG"  # the debug log: it names the step a run is in
serial=$(plug "slow=15000@DD0304")
start
shot_when "$name-ready" fabreset_ready || true
{ press_start_and_reset && shot_when "$name-running" running && shot_success_and_countdown; } || true
wait_for_end || true
rm -f "$program/.LOG"

# A failed run: the drive refuses the third firmware bank of the second pass.
"$simctl" unplug "$rig" "$serial" >/dev/null
serial=$(plug "status=0x37@DD0308#3")
start
{ wait_for fabreset_ready && press_start_and_reset && shot_when "$name-failure" failed; } || true
stop_program
finish
