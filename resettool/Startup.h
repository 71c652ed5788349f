// Start-up of the reset tool: WinMain.
#pragma once

// Records the program folder, loads the language table (without a language file: the box
// "Can not find String File!!!" and an end before any window exists), creates the windows and runs
// the message loop. Returns the exit code, 0.
int WinMain();
