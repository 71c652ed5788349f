// The reset tool's program entry and the program file's version resource.
#include <cstdint>

#include "resettool/Startup.h"

namespace {

// The VS_VERSIONINFO block of the program file, as a Windows program carries it: the header, the key
// and the fixed record with the file and product version.
struct VersionResource {
  uint16_t wLength, wValueLength, wType;
  char16_t szKey[16];
  uint16_t padding;
  uint32_t fixed[13];
};
static_assert(sizeof(VersionResource) == 92);

constexpr uint32_t VersionMs = (uint32_t(FABRESET_VERSION_MAJOR) << 16) | FABRESET_VERSION_MINOR;
constexpr uint32_t VersionLs = (uint32_t(FABRESET_VERSION_PATCH) << 16) | FABRESET_VERSION_BUILD;

[[gnu::used]] const VersionResource ProgramVersion = {
    sizeof(VersionResource), 13 * 4, 0, u"VS_VERSION_INFO", 0,
    {0xFEEF04BD, 0x00010000, VersionMs, VersionLs, VersionMs, VersionLs, 0x3F, 0, 0x00040004, 1, 0, 0, 0}};

}  // namespace

int main() { return WinMain(); }
