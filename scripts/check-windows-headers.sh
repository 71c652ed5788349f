#!/usr/bin/env bash
# Compiles the device units against the Windows SDK headers of mingw-w64 in place of platform/'s
# (syntax only), so that platform/ keeps Windows' names, types, values and record layouts.
# Installs the cross compiler with apt-get when it is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
compiler=x86_64-w64-mingw32-g++-posix

if ! command -v "$compiler" >/dev/null; then
  echo "installing: g++-mingw-w64-x86-64-posix"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq g++-mingw-w64-x86-64-posix
fi

cd "$here"
# The device side, the unlock program's command layer, and the record layouts both sides must share.
units=(driveaccess/*.cpp platform/RecordLayouts.cpp)
for unit in unlock/Ucmd.cpp unlock/uSCSI.cpp unlock/Uissuescsi.cpp; do
  if [ -f "$unit" ]; then units+=("$unit"); else echo "check-windows-headers: $unit not in the tree yet"; fi
done

# The stand-ins come first on the include path; everything else (classlib/, driveaccess/) as it is.
printf '%s\n' "${units[@]}" |
  xargs -P "$(nproc)" -I{} sh -c '"$0" -std=c++20 -fsyntax-only -Wall -Wextra -I scripts/windows-sdk -I . "$1" ||
                                  { echo "check-windows-headers: $1 does not compile against the Windows SDK"; exit 255; }' \
    "$compiler" {}
echo "check-windows-headers: ${#units[@]} units compile against the Windows SDK headers"
