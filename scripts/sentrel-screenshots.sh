#!/usr/bin/env bash
# Screenshots of Sentrel's real windows (Xvfb, no window manager), started from the CD-ROM unit of
# a drive that Fabreset has reset with the shipped configuration on a fresh rig: the first start,
# no password yet, confirming a new password, locked, the guide panel, a wrong password, the stop
# state after two wrong passwords, and unlocked. Each picture is taken once the window shows its
# state, and checked; the exit status is 1 when a picture could not be taken in its state (it is
# then left out), else 0.
# Usage: scripts/sentrel-screenshots.sh BUILD_DIR OUT_DIR   (the pictures are OUT_DIR/sentrel-*.png)
# Needs xvfb-run, xdotool and ImageMagick; run it inside xvfb-run, or it starts one itself.
# WAIT_SECONDS (60 by default) bounds the wait for each state.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
source "$here/screenshot-lib.sh"
set_up_work "$build"
password=secret1

# Where the unlock window's parts lie: the password edits, the buttons, the status line, a point
# that the stop state covers, the guide panel's text.
password_edit=(250 73)
new_password_edit=(250 228)
set_button=(250 262)
guide_button=(73 262)
unlock_button_at=250+108
status_area=345x50+8+290
covered_area=40x20+280+225
guide_text_area=300x150+380+80
sentrel_window() { window_named Sentrel 350; }
confirm_window() { window_named Sentrel 150; }

# The states the pictures show, each a test of a picture of the unlock window.
stopped() { [ "$(convert "$1" -crop "$covered_area" +repage -colorspace Gray -format '%[fx:mean < 0.45 ? 1 : 0]' info:)" = 1 ]; }
says_in_red() { area_has_colour "$1" red "$status_area"; }
# What the status line said last in a picture, kept by said_so_far.
said_so_far() { cp "$out/$1.png" "$work/said-before.png"; }
says_something_new() { area_has_text "$1" "$status_area" && ! same_area "$1" "$work/said-before.png" "$status_area"; }
first_start() { stopped "$1" && says_in_red "$1"; }
no_password() { ! stopped "$1" && says_in_red "$1"; }
# The confirm window over the unlock window, which is disabled meanwhile: its status line greyed.
confirming() {
  confirm_window >/dev/null && area_has_text "$1" "$status_area" && ! area_has_colour "$1" red "$status_area"
}
password_set() { area_has_colour "$1" green "$status_area"; }
locked() { ! stopped "$1" && says_in_red "$1" && [ "$(colour_at "$1" "$unlock_button_at")" = green ]; }
guide_open() { [ "$(identify -format %w "$1")" -gt 700 ] && area_has_text "$1" "$guide_text_area"; }
wrong() { ! stopped "$1" && says_in_red "$1" && says_something_new "$1"; }
stop_state() { stopped "$1" && says_in_red "$1" && says_something_new "$1"; }
# The closing countdown after an unlock: "Password Correct. Unlock OK.", then the same with [3],
# [2], [1] as the line blinks. The first line is not shown when the line had blinked off before the
# unlock, so of the first two green lines the wider one is the [3] (or both are [3] and [2]).
unlocked() {
  area_has_colour "$1" green "$status_area" || return 1
  if [ ! -f "$work/green-first.png" ]; then
    cp "$1" "$work/green-first.png"
    return 1
  fi
  same_area "$1" "$work/green-first.png" "$status_area" && return 1
  if (($(colour_width "$1" green "$status_area") <= $(colour_width "$work/green-first.png" green "$status_area"))); then
    cp "$work/green-first.png" "$1"
  fi
}

start() {
  LOCKWARDEN_MODULE_UNIT=cd "$program/Sentrel" >"$work/program.log" 2>&1 &
  pid=$!
}
replug() {
  "$simctl" unplug "$rig" "$serial" >/dev/null
  "$simctl" plug "$rig" KT8G --serial "$serial" >/dev/null
}
# Waits for the state, then takes the picture OUT_DIR/NAME.png while the program is stopped in it.
shot_when() {
  local picture=$1
  shift
  wait_for_window sentrel_window "$@" && step_until "$pid" sentrel_window "$work/shot.png" "$@" || return 1
  mv "$work/shot.png" "$out/$picture.png"
  kill -CONT "$pid"
}
# Types text into an edit of a window and, when asked, Return.
type_into() {  # window x y text [Return]
  click_at "$1" "$2" "$3"
  xdotool type --delay 50 "$4"
  if [ -n "${5:-}" ]; then xdotool key Return; fi
}

# A drive reset with the shipped configuration: its first unit is the CD-ROM unit with Sentrel.
serial=$("$simctl" plug "$rig" KT8G)
"$program/Fabreset" >"$work/program.log" 2>&1 &
pid=$!
reset_drive() {
  wait_for_window fabreset_window fabreset_ready && fabreset_start_and_reset "$work/full-view.png" || return 1
  local until=$((SECONDS + wait_seconds)) box=
  while ((SECONDS < until)) && ! box=$(window_named "Success!"); do sleep 0.2; done
  [ -n "$box" ] || { note_failure "the reset did not end with the success box"; return 1; }
  xdotool key --window "$box" Return 2>/dev/null || true
  wait_for_end
}
if ! reset_drive; then
  stop_program
  finish
fi
pid=

# The first start protects the removable units and asks for the drive to be plugged in again.
start
shot_when sentrel-firststart first_start || true
stop_program
replug

# No password yet; a new one typed and the set button pressed: the confirm window.
start
shot_when sentrel-nopassword no_password || true
w=$(sentrel_window) && type_into "$w" "${new_password_edit[@]}" "$password" && click_at "$w" "${set_button[@]}"
shot_when sentrel-confirm confirming || true
c=$(confirm_window) && type_into "$c" 100 73 "$password" Return || true
wait_for_window sentrel_window password_set || true
stop_program
replug

# Locked; the guide panel opened and closed again; two wrong passwords.
start
shot_when sentrel-locked locked && said_so_far sentrel-locked || true
w=$(sentrel_window) && click_at "$w" "${guide_button[@]}"
shot_when sentrel-guide guide_open || true
w=$(sentrel_window) && click_at "$w" "${guide_button[@]}"
w=$(sentrel_window) && type_into "$w" "${password_edit[@]}" wrong1 Return
shot_when sentrel-wrong wrong && said_so_far sentrel-wrong || true
w=$(sentrel_window) && type_into "$w" "${password_edit[@]}" wrong2 Return
shot_when sentrel-stop stop_state || true
stop_program
replug

# The right password: unlocked, counting down to close.
start
wait_for_window sentrel_window locked || true
if w=$(sentrel_window); then
  type_into "$w" "${password_edit[@]}" "$password"
  sleep 0.5
  kill -STOP "$pid"
  xdotool key Return
  if step_until "$pid" sentrel_window "$work/shot.png" unlocked; then
    mv "$work/shot.png" "$out/sentrel-unlocked.png"
    kill -CONT "$pid"
  fi
fi
wait_for_end || true
finish
