// The reset tool's vendor commands as the simulated controller answers them.
#include "sim/Controller.h"

namespace sim {

void addResetToolCommands(CommandTable& table) { (void)table; }

}  // namespace sim
