# Helpers of the screenshot scripts (sourced): finding, grabbing and clicking windows, checks of a
# picture (painted, something drawn in an area, the colour at a point), waits with a limit, and the
# failures noted on the way. WAIT_SECONDS (60 by default) bounds each wait.
failures=0
wait_seconds=${WAIT_SECONDS:-60}

# A fresh rig, and a program folder of its own so that the run logs stay out of the build, in a
# temporary folder removed at the end: BUILD_DIR. The programs run on the rig's real clock.
set_up_work() {
  simctl=$1/bin/simctl
  work=$(mktemp -d)
  pid=
  trap '[ -n "$pid" ] && kill -CONT "$pid" 2>/dev/null && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
  rig=$work/rig
  "$simctl" create "$rig" >/dev/null
  program=$work/program
  cp -r "$1/bin" "$program"
  export LOCKWARDEN_RIG=$rig QT_QPA_PLATFORM=xcb
  unset LOCKWARDEN_CLOCK
}

# The first shown window of that name (and that high, when given).
window_named() {
  local w
  for w in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    if [ -z "${2:-}" ] || [ "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | sed -n 's/^HEIGHT=//p')" = "$2" ]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
# A window as it is on the screen now (with whatever lies over it), into a file.
grab() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)" && [ -n "${WIDTH:-}" ] || return 1
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2" 2>/dev/null
}
click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; }  # window x y

# Not one flat colour (a window that has not painted yet is all black).
painted() { [ "$(convert "$1" -format '%[fx:standard_deviation > 0.02 ? 1 : 0]' info:)" = 1 ]; }
same_picture() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }
# The same but for an area ("X0,Y0 X1,Y1") that may change on its own, such as a blinking icon.
same_besides() {
  convert "$1" -fill black -draw "rectangle $3" "$1.masked.png"
  convert "$2" -fill black -draw "rectangle $3" "$2.masked.png"
  same_picture "$1.masked.png" "$2.masked.png"
}
# Text or any other drawing in an area (WxH+X+Y) of a picture: not one flat colour.
area_has_text() { [ "$(convert "$1" -crop "$2" +repage -format '%[fx:standard_deviation > 0.01 ? 1 : 0]' info:)" = 1 ]; }
area_digest() { convert "$1" -crop "$2" +repage rgb:- | md5sum | cut -d' ' -f1; }
same_area() { [ "$(area_digest "$1" "$3")" = "$(area_digest "$2" "$3")" ]; }
# The colour at a point (X+Y) of a picture: grey, blue, red, green, light (a window's background
# grey or white) or other.
colour_at() {
  local rgb r g b
  rgb=$(convert "$1" -crop "1x1+$2" +repage -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:)
  read -r r g b <<<"$rgb"
  if ((r > 200 && g > 200 && b > 200)); then echo light
  elif ((r - g < 25 && g - r < 25 && g - b < 25 && b - g < 25)); then echo grey
  elif ((b > r + 60 && b > g)); then echo blue
  elif ((r > g + 60 && r > b + 60)); then echo red
  elif ((g > r + 40 && g > b)); then echo green
  else echo other; fi
}
# Whether an area of a picture holds pixels of a colour (red, green: text of that colour), and how
# wide the part is that they cover.
colour_mask() {
  local expression
  case $2 in
    red) expression='r > 0.6 && g < 0.3 && b < 0.3' ;;
    green) expression='g > 0.35 && r < 0.3 && b < 0.3' ;;
  esac
  convert "$1" -crop "$3" +repage -fx "$expression ? 1 : 0" "${@:4}"
}
area_has_colour() { [ "$(colour_mask "$1" "$2" "$3" -format '%[fx:maxima > 0 ? 1 : 0]' info:)" = 1 ]; }
colour_width() { colour_mask "$1" "$2" "$3" -trim -format %w info:; }

# The program the script started last ($pid, its output in $work/program.log) has not ended.
program_runs() { [ -n "${pid:-}" ] && [ -e "/proc/$pid" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$pid/stat" 2>/dev/null; }

stop_program() {
  kill -CONT "$pid" 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}
# Waits until the program ends by itself; stops it, as a failure, when it does not in time.
wait_for_end() {
  local until=$((SECONDS + wait_seconds))
  while ((SECONDS < until)) && program_runs; do sleep 0.2; done
  if program_runs; then
    note_failure "the program did not end by itself within $wait_seconds s"
    stop_program
    return 1
  fi
  wait "$pid" 2>/dev/null || true
  pid=
}

# Runs the command (with a picture file as its last argument) on pictures of a window until it
# holds, grabbing while the window's program is stopped: PID WINDOW-FUNCTION FILE COMMAND...
# The program runs in slices of 30 ms between the pictures, so that each of its timers ticks at
# most once between two of them and no state that lasts a tick goes unseen. The program is left
# stopped when the command holds (continue it with kill -CONT), running otherwise.
step_until() {
  local pid=$1 window=$2 file=$3 until=$((SECONDS + wait_seconds)) w
  shift 3
  while ((SECONDS < until)); do
    kill -STOP "$pid" 2>/dev/null || break
    if w=$("$window") && grab "$w" "$file" && painted "$file" && "$@" "$file"; then return 0; fi
    kill -CONT "$pid"
    sleep 0.03
  done
  kill -CONT "$pid" 2>/dev/null
  note_failure "$(basename "$file" .png): the window did not show the state '$*' within $wait_seconds s"
}

# ---- Fabreset's window: where its parts lie, and the states the pictures need ----
fabreset_icon_at=32+28
fabreset_serial_area=200x16+50+50
fabreset_start_button=(308 28)
fabreset_reset_button=(308 164)
fabreset_window() { window_named "Lockwarden Reset Tool"; }
fabreset_icon_is() { [ "$(colour_at "$2" "$fabreset_icon_at")" = "$1" ]; }
fabreset_full_view() { [ "$(identify -format %h "$1")" -gt 200 ]; }
fabreset_ready() {
  fabreset_icon_is blue "$1" && area_has_text "$1" "$fabreset_serial_area" && ! fabreset_full_view "$1"
}
# Waits until a window shows the state (a test of a picture of it): WINDOW-FUNCTION TEST...
wait_for_window() {
  local window=$1 until=$((SECONDS + wait_seconds)) w
  shift
  while ((SECONDS < until)) && program_runs; do
    if w=$("$window") && grab "$w" "$work/w.png" && painted "$work/w.png" && "$@" "$work/w.png"; then return 0; fi
    sleep 0.2
  done
  program_runs || { note_failure "the program ended before its window showed the state '$*': $(tail -n 3 "$work/program.log")"; return 1; }
  note_failure "the window did not show the state '$*' within $wait_seconds s"
}
# START, then RESET once the full view shows; the full view just before RESET is kept in FILE.
fabreset_start_and_reset() {
  click_at "$(fabreset_window)" "${fabreset_start_button[@]}"
  wait_for_window fabreset_window fabreset_full_view || return 1
  grab "$(fabreset_window)" "$1"
  click_at "$(fabreset_window)" "${fabreset_reset_button[@]}"
}

note_failure() {
  echo "screenshots: $*" >&2
  failures=$((failures + 1))
  return 1
}
# The exit status of a screenshot script: 1 when a picture failed.
finish() {
  if ((failures > 0)); then
    echo "screenshots: $failures picture(s) not taken in their state" >&2
    exit 1
  fi
  exit 0
}
