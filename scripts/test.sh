#!/usr/bin/env bash
# Builds everything, then runs the whole test suite. BUILD_DIR and extra cmake arguments are optional.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
"$here/scripts/setup.sh" "$build" "$@"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)"
