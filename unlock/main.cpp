// The unlock program's entry.
#include "unlock/Startup.h"

int main() { return Sentrel::WinMain(); }
