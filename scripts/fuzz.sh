#!/usr/bin/env bash
# Builds the rig-files fuzz target with clang (libFuzzer, ASan, UBSan) and runs it for a while.
# Usage: scripts/fuzz.sh [SECONDS]   (default 20; BUILD_DIR defaults to build-fuzz). Skips without clang.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-fuzz}
seconds=${1:-20}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed; skipped"
  exit 0
fi
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOCKWARDEN_FUZZ=ON \
  -DLOCKWARDEN_TESTS=OFF -DLOCKWARDEN_PERF=OFF >/dev/null
cmake --build "$build" --target rig_files_fuzz --parallel "$(nproc)"
corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
cp -n "$here"/fuzz/corpus/* "$corpus"/
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
LOCKWARDEN_CLOCK=instant "$build/fuzz/rig_files_fuzz" -max_total_time="$seconds" -max_len=4096 "$corpus" 2>&1 | tail -n 3
