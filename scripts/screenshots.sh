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
source "$here/screenshot-checks.sh"
simctl=$build/bin/simctl
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
rig=$work/rig
"$simctl" create "$rig" >/dev/null
sed -i "s/^language=.*/language=$lang/" "$rig/rig.ini"
# A program folder of its own, so that the run logs stay out of the build; its debug log names the
# step a run is in.
program=$work/program
cp -r "$build/bin" "$program"
export LOCKWARDEN_RIG=$rig QT_QPA_PLATFORM=xcb
unset LOCKWARDEN_CLOCK

# Where the operator view's parts lie in the window: the slot icon's centre, the serial number's
# text, the memo, the EXIT button.
icon_at=32+28
icon_area="0,0 60,60"
serial_area=200x16+50+50
memo_area=240x140+20+92
exit_area=66x18+275+44

main_window() { xdotool search --onlyvisible --name "Lockwarden Reset Tool" 2>/dev/null | head -1; }
# The main window as it is on the screen now, into file; false while it is not shown.
grab_window() {
  local w; w=$(main_window)
  [ -n "$w" ] || return 1
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || return 1
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1" 2>/dev/null
}

# The slot icon's colour in a picture of the window: grey, blue, red, green or other.
icon_is() { [ "$(colour_at "$1" "$icon_at")" = "$2" ]; }
serial_shown() { area_has_text "$1" "$serial_area"; }
full_view() { [ "$(identify -format %h "$1")" -gt 200 ]; }
run_logs() { find "$program/LogFiles" -name '*.LOG' 2>/dev/null | wc -l; }
step_now() { tail -n 1 "$program/.LOG" 2>/dev/null | tr -d '\r'; }

# The states the pictures show, each a test of a picture of the window (and of the run's logs).
idle() { icon_is "$1" grey && ! serial_shown "$1"; }
ready() { icon_is "$1" blue && serial_shown "$1" && ! full_view "$1"; }
# Pressing RESET on a refused drive adds a line to the memo; the icon stays red.
refused() { icon_is "$1" red && full_view "$1" && ! same_area "$1" "$work/before-reset.png" "$memo_area"; }
# The second pass assigning the system blocks, which the fault slows down.
running() { [ "$(run_logs)" -ge 2 ] && [ "$(step_now)" = "Assign SYSandVU..." ] && icon_is "$1" blue; }
failed() {
  icon_is "$1" red && full_view "$1" && grep -qs "Status = FAIL" "$program"/LogFiles/*/*.LOG
}

# Waits until a picture of the window shows the state and two pictures in a row agree but for the
# blinking icon (painted, not in the middle of a change), then keeps it as OUT_DIR/NAME.png. False, with a message, when
# the state does not show in time.
shot_when() {
  local picture=$1 state=$2 until=$((SECONDS + ${WAIT_SECONDS:-60}))
  while ((SECONDS < until)); do
    if grab_window "$work/a.png" && painted "$work/a.png" && "$state" "$work/a.png" &&
       grab_window "$work/b.png" && same_besides "$work/a.png" "$work/b.png" "$icon_area" && "$state" "$work/b.png"; then
      mv "$work/a.png" "$out/$picture.png"
      return 0
    fi
    sleep 0.2
  done
  note_failure "$picture: the window did not show the state '$state' within ${WAIT_SECONDS:-60} s"
}

wait_for() {  # STATE: until a picture of the window shows it (nothing kept)
  local until=$((SECONDS + ${WAIT_SECONDS:-60}))
  while ((SECONDS < until)); do
    grab_window "$work/w.png" && painted "$work/w.png" && "$1" "$work/w.png" && return 0
    sleep 0.2
  done
  note_failure "the window did not reach the state '$1' within ${WAIT_SECONDS:-60} s"
}

click() {  # x y inside the main window's client area
  xdotool mousemove --window "$(main_window)" "$1" "$2" click 1
}
start() { "$program/Fabreset" >/dev/null 2>&1 & pid=$!; }
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=; }
# A factory-fresh drive, with faults when given; prints its serial.
plug() {
  local serial; serial=$("$simctl" plug "$rig" KT8G)
  for fault in "$@"; do "$simctl" fault "$rig" "$serial" "$fault" >/dev/null; done
  echo "$serial"
}
# START opens the full view; RESET then starts the run.
press_start_and_reset() {
  click 308 28
  wait_for full_view_shown || return 1
  grab_window "$work/before-reset.png"
  click 308 164
}
full_view_shown() { full_view "$1"; }
refused_drive_shown() { icon_is "$1" red; }

# The success box over the window: the screen cut to what is not background, once the box is
# painted.
shot_box() {
  local box=$1 until=$((SECONDS + ${WAIT_SECONDS:-60}))
  while ((SECONDS < until)); do
    local X Y WIDTH HEIGHT SCREEN WINDOW
    if eval "$(xdotool getwindowgeometry --shell "$box" 2>/dev/null)" &&
       import -window root "$work/screen.png" 2>/dev/null &&
       convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/box.png" &&
       painted "$work/box.png" && area_has_text "$work/box.png" "$((WIDTH - 20))x$((HEIGHT / 2))+10+10"; then
      convert "$work/screen.png" -trim +repage "$2"
      return 0
    fi
    sleep 0.2
  done
  note_failure "$(basename "$2" .png): the success box was not painted within ${WAIT_SECONDS:-60} s"
}

# The countdown once the box is closed: EXIT[3], EXIT[2], EXIT[1], EXIT[0], then the tool ends.
# Pictures are taken until the window goes; the one kept is the first of the fourth-last look of
# EXIT, which is EXIT[3] only when all four looks were seen.
shot_countdown() {
  local n=0 until=$((SECONDS + ${WAIT_SECONDS:-60}))
  while ((SECONDS < until)) && [ -n "$(main_window)" ]; do
    grab_window "$work/frame-$n.png" && painted "$work/frame-$n.png" && n=$((n + 1))
  done
  local looks=() firsts=() last= i
  for ((i = 0; i < n; i++)); do
    local look; look=$(area_digest "$work/frame-$i.png" "$exit_area")
    if [ "$look" != "$last" ]; then looks+=("$look"); firsts+=("$i"); last=$look; fi
  done
  if ((${#looks[@]} < 4)); then
    note_failure "$(basename "$1" .png): saw ${#looks[@]} looks of EXIT in $n pictures, not the four of the countdown"
    return 1
  fi
  mv "$work/frame-${firsts[${#looks[@]} - 4]}.png" "$1"
}

# Waiting for a drive.
start
shot_when "$name-idle" idle || true
stop

# A drive whose flash part is not listed: refused, the memo says so, and RESET starts nothing (the
# one line of the operator view that comes from the language file).
serial=$(plug "flashid=112233445566$(printf '00%.0s' $(seq 18))01")
start
wait_for refused_drive_shown && press_start_and_reset && shot_when "$name-refused" refused || true
stop
"$simctl" unplug "$rig" "$serial" >/dev/null

# A factory-fresh drive, ready; START and RESET. Assigning the system blocks of the second pass
# takes the drive 8 seconds, with the progress bar half way.
touch "$program/.LOG"
serial=$(plug "slow=15000@DD0304")
start
shot_when "$name-ready" ready || true
press_start_and_reset && shot_when "$name-running" running || true
# The success box over the window, then the countdown on EXIT once the box is closed.
box=
until=$((SECONDS + ${WAIT_SECONDS:-60}))
while ((SECONDS < until)); do
  box=$(xdotool search --onlyvisible --name "Success!" 2>/dev/null | head -1) && [ -n "$box" ] && break
  sleep 0.2
done
if [ -z "$box" ]; then
  note_failure "$name-success: no success box within ${WAIT_SECONDS:-60} s"
else
  shot_box "$box" "$out/$name-success.png" || true
  # The box goes on the key press, so the release finds no window: xdotool then reports an error.
  xdotool key --window "$box" Return 2>/dev/null || true
  shot_countdown "$out/$name-countdown.png" || true
fi
wait "$pid" || true
pid=
rm -f "$program/.LOG"

# A failed run: the drive refuses the third firmware bank of the second pass.
"$simctl" unplug "$rig" "$serial" >/dev/null
serial=$(plug "status=0x37@DD0308#3")
start
wait_for ready && press_start_and_reset && shot_when "$name-failure" failed || true
stop
finish
