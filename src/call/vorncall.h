// Vorn Call, the calling program: start-up, status screen and the run.
#pragma once

#include "call/dialler.h"
#include "session/statusscreen.h"

namespace vorn {

// Everything of the status screen that does not depend on the configuration.
void DrawCallScreen();

// A call that can never be made ends the program through the fatal message
// window: no number to dial, or a SENDTIME that is neither NOW nor a time of
// day from 00:00 to 23:59 (which would be waited for for ever).
void RefuseImpossibleCall();

// The schedule before every dial attempt: returns at once for a first attempt
// with SENDTIME "NOW"; otherwise, after 27 ticks and a flush of the modem
// input, when SENDTIME holds "NOW" or names the current minute (hh:mm). ESC
// ends the program.
void WaitForStartTime();

// What vorncall --help prints.
extern const char kCallUsage[];

// Runs the program on the installed host; returns the process exit status.
int VornCallMain();

}  // namespace vorn
