/*
 * Keeps the running program's kind in the slot CurrentPart reaches.
 */
#include "session/program.h"

#include "util/runpart.h"

namespace vorn {

Program CurrentProgram() { return CurrentPart<Program>::Get(); }
void SetCurrentProgram(Program program) { CurrentPart<Program>::Get() = program; }

}  // namespace vorn
