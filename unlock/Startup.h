// Start-up of the unlock program: WinMain.
#pragma once

namespace Sentrel {

// Initialises the application, creates the skinned window (the main form), the hidden controller
// and the confirm window in this order, and runs the message loop. An exception that escapes is
// shown in the application's error box. Returns the exit code.
int WinMain();

}  // namespace Sentrel
