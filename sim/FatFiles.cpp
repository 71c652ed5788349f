// The FAT file view of a removable unit, read from and written to its sectors.
#include "sim/UnitFiles.h"

namespace sim {

std::unique_ptr<UnitFiles> openFatFiles(UnitSectors, std::string* error) {
  if (error) *error = "FAT file view not available";
  return nullptr;
}

}  // namespace sim
