#!/usr/bin/env bash
# Builds everything, then starts the reset tool on the default simulated rig (or on $LOCKWARDEN_RIG).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" -DLOCKWARDEN_TESTS=OFF -DLOCKWARDEN_PERF=OFF
exec "$here/build/bin/Fabreset" "$@"
