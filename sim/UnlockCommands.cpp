// The unlock program's vendor commands as the simulated controller answers them.
#include "sim/Controller.h"

namespace sim {

void addUnlockCommands(CommandTable& table) { (void)table; }

}  // namespace sim
