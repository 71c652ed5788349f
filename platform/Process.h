// Process start-up of the Win32 subset: what a program's entry calls before anything else.
#pragma once

#include <string>

namespace platform {

// Prepares the machine this process runs on, so that every later Win32 call can work. Returns the
// empty text on success, otherwise a one-line reason for the user; the program then ends. Safe to
// call more than once (later calls answer at once).
std::string StartProcess();

}  // namespace platform
