// Shared pieces of the fuzz targets: the invariant check that stops the run, a scratch folder and
// whole-file writes into it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace fuzz {

// A broken invariant ends the run, so that libFuzzer keeps the input that broke it.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

// One folder for the whole run; the targets empty what they use for each input. In memory when the
// system offers it: a file system on disk flushes every truncated file on its close, which would
// make each input cost milliseconds.
inline const std::string& scratch() {
  static const std::string folder = [] {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/lockwarden-fuzz-XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr, "no scratch folder");
    return pattern;
  }();
  return folder;
}

// Writes a whole file, making the folders on its path.
inline void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace fuzz
