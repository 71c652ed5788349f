#!/usr/bin/env bash
# Builds everything, then starts the reset tool on the default simulated rig (or on $LOCKWARDEN_RIG).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The tool is a window: without a display Qt would abort after the whole build.
case ${QT_QPA_PLATFORM:-} in
  offscreen* | minimal* | vnc* | eglfs* | linuxfb*) ;;
  *)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); run it under Xvfb: xvfb-run -a scripts/run.sh" >&2
      exit 2
    fi
    ;;
esac
"$here/scripts/setup.sh" "$here/build" -DLOCKWARDEN_TESTS=OFF -DLOCKWARDEN_PERF=OFF
exec "$here/build/bin/Fabreset" "$@"
