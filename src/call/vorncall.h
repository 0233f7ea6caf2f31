// Vorn Call, the calling program: start-up, status screen and the run.
#pragma once

#include "session/statusscreen.h"

namespace vorn {

// Everything of the status screen that does not depend on the configuration.
void DrawCallScreen();

// Runs the program on TheHost(); returns the process exit status.
int VornCallMain();

}  // namespace vorn
