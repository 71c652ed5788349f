// The read-only ISO 9660 file view of a CD-ROM unit.
#include "sim/UnitFiles.h"

namespace sim {

std::unique_ptr<UnitFiles> openIsoFiles(UnitSectors, std::string* error) {
  if (error) *error = "ISO 9660 file view not available";
  return nullptr;
}

}  // namespace sim
