#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for its share of the time.
# Usage: scripts/fuzz.sh [SECONDS]   (default 20, split between the targets; BUILD_DIR defaults to
# build-fuzz, JOBS to the number of cores). Skips without clang.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-fuzz}
seconds=${1:-20}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed; skipped"
  exit 0
fi
# Each target's seeds are fuzz/corpus/NAME; the INI reader's also the project's own INI files.
targets=(rig_files_fuzz ini_files_fuzz iso_files_fuzz)
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOCKWARDEN_FUZZ=ON \
  -DLOCKWARDEN_TESTS=OFF -DLOCKWARDEN_PERF=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" --parallel "${JOBS:-$(nproc)}"
share=$(( seconds / ${#targets[@]} ))
(( share > 0 )) || share=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  name=${name//_/-}
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  cp -n "$here/fuzz/corpus/$name"/* "$corpus"/
  if [[ $target == ini_files_fuzz ]]; then
    for seed in "$here"/install/files/*.ini "$here"/install/files/*.INI "$here"/install/files/IniFiles/*.ini \
                "$here"/resettool/DefaultConfig.ini "$here"/unlock/cd/setup.ini; do
      if [[ -f $seed ]]; then cp "$seed" "$corpus/seed-$(basename "$seed")"; fi
    done
  fi
  # A CD volume's descriptors, path tables and folders take a few blocks of 2 KiB.
  max_len=4096
  if [[ $target == iso_files_fuzz ]]; then max_len=65536; fi
  echo "fuzz: $target for $share s"
  LOCKWARDEN_CLOCK=instant "$build/fuzz/$target" -max_total_time="$share" -max_len="$max_len" -timeout=5 "$corpus" 2>&1 | tail -n 3
done
