// Vorn Call's run: the parts both programs share and its own.
#pragma once

#include "call/dialler.h"
#include "session/runstate.h"

namespace vorn {

using CallRun = ProgramRun<CallState>;

}  // namespace vorn
