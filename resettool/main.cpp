// The reset tool's program entry.
#include "resettool/Startup.h"

int main() { return WinMain(); }
