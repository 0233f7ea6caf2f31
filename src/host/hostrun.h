// Vorn Host's run: the parts both programs share and its own.
#pragma once

#include "host/vornhost.h"
#include "session/runstate.h"

namespace vorn {

using HostRun = ProgramRun<HostState>;

}  // namespace vorn
