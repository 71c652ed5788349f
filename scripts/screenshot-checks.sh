# Checks of screenshots, for the screenshot scripts (sourced): whether a picture is painted, shows
# something in an area, has a colour at a point; and the failures noted on the way.
failures=0

# Not one flat colour (a window that has not painted yet is all black).
painted() { [ "$(convert "$1" -format '%[fx:standard_deviation > 0.02 ? 1 : 0]' info:)" = 1 ]; }
same_picture() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }
# The same but for an area ("X0,Y0 X1,Y1") that may change on its own, such as a blinking icon.
same_besides() {
  convert "$1" -fill black -draw "rectangle $3" "$1.masked.png"
  convert "$2" -fill black -draw "rectangle $3" "$2.masked.png"
  same_picture "$1.masked.png" "$2.masked.png"
}
# Text or any other dark drawing in an area (WxH+X+Y) of a picture.
area_has_text() { [ "$(convert "$1" -crop "$2" +repage -colorspace Gray -format '%[fx:minima < 0.45 ? 1 : 0]' info:)" = 1 ]; }
area_digest() { convert "$1" -crop "$2" +repage rgb:- | md5sum | cut -d' ' -f1; }
same_area() { [ "$(area_digest "$1" "$3")" = "$(area_digest "$2" "$3")" ]; }
# The colour at a point (X+Y) of a picture: grey, blue, red, green or other.
colour_at() {
  local rgb r g b
  rgb=$(convert "$1" -crop "1x1+$2" +repage -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:)
  read -r r g b <<<"$rgb"
  if ((r - g < 25 && g - r < 25 && g - b < 25 && b - g < 25)); then echo grey
  elif ((b > r + 60 && b > g)); then echo blue
  elif ((r > g + 60 && r > b + 60)); then echo red
  elif ((g > r + 40 && g > b)); then echo green
  else echo other; fi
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
