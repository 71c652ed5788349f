#!/usr/bin/env bash
# Builds everything, then runs the whole test suite. BUILD_DIR and extra cmake arguments are optional.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
# The suites are built even when scripts/run.sh configured this folder without them.
"$here/scripts/setup.sh" "$build" -DLOCKWARDEN_TESTS=ON "$@"
cd "$build"
ctest --output-on-failure --parallel "${JOBS:-$(nproc)}"
