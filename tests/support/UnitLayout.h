// Test helpers that lay a rig drive out directly (units, letters, a CD image) and build ISO images
// with xorriso.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/Machine.h"

namespace testing_support {

// Sectors of the CD-ROM unit that carries the build's Image.iso: a few megabytes, more in a
// sanitizer build, whose program on the CD is several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t CdUnitSectors = 131072;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr uint32_t CdUnitSectors = 131072;
#else
constexpr uint32_t CdUnitSectors = 16384;
#endif
#else
constexpr uint32_t CdUnitSectors = 16384;
#endif

// A CD-ROM unit from sector 0 and a removable unit after it, as the reset tool lays a drive out,
// with the reset tool's default INQUIRY texts.
std::vector<sim::Unit> CdAndDisk(uint32_t cdSectors = 8192, uint32_t diskSectors = 65536);
// Gives the drive these units with the letters from first upwards (the drive stays plugged).
void SetUnits(sim::Machine& machine, const std::string& serial, std::vector<sim::Unit> units, char first = 'D');
// Writes a host file into the drive's user area from sector on.
bool WriteImage(sim::Machine& machine, const std::string& serial, uint64_t sector, const std::string& hostFile);
// An ISO 9660 image with Joliet names holding files (path inside the image, with '/', and content),
// made by xorriso in folder; returns its path, empty (and a test failure) when xorriso fails.
std::string MakeIso(const std::string& folder, const std::map<std::string, std::string>& files);
// The same of the files under content as they are (for files too large to hold in memory).
std::string MakeIsoOfFolder(const std::string& folder, const std::string& content);

}  // namespace testing_support
