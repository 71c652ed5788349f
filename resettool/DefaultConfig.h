// The default configuration the program carries, in TInEXE's packed form (made at build time from
// DefaultConfig.ini).
#pragma once

#include <cstddef>

extern const unsigned char DefaultConfigBlob[];
extern const size_t DefaultConfigBlobSize;
