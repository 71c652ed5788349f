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
targets=(rig_files_fuzz ini_files_fuzz iso_files_fuzz fat_delete_fuzz)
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
  if [[ $target == fat_delete_fuzz ]] && command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null; then
    # Small FAT12 volumes made by the real tools, after a first byte that picks the file to delete.
    for shape in plain folder; do
      img="$build/fat-seed.img"
      rm -f "$img"
      mkfs.fat -C -F 12 -s 1 -r 32 "$img" 64 >/dev/null
      printf 'report' > "$build/fat-seed.txt"
      head -c 1500 /dev/zero | tr '\0' 'd' > "$build/fat-seed.doc"
      MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$build/fat-seed.txt" ::/EVIL.LNK
      MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$build/fat-seed.doc" "::/Report 2024.doc"
      MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$build/fat-seed.txt" ::/q.tmp
      if [[ $shape == folder ]]; then
        MTOOLS_SKIP_CHECK=1 mmd -i "$img" ::/Docs
        MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$build/fat-seed.doc" ::/Docs/inner.doc
      fi
      { printf '\0'; cat "$img"; } > "$corpus/seed-$shape"
    done
  fi
  # A CD volume's descriptors, path tables and folders take a few blocks of 2 KiB.
  max_len=4096
  if [[ $target == iso_files_fuzz ]]; then max_len=65536; fi
  if [[ $target == fat_delete_fuzz ]]; then max_len=66000; fi
  echo "fuzz: $target for $share s"
  LOCKWARDEN_CLOCK=instant "$build/fuzz/$target" -max_total_time="$share" -max_len="$max_len" -timeout=5 "$corpus" 2>&1 | tail -n 3
done
