/*
 * Keeps the program choice in the current SessionState, shared by all callers.
 */
#include "session/program.h"

#include "session/runstate.h"

namespace vorn {

Program CurrentProgram() { return TheSessionState().program; }
void SetCurrentProgram(Program program) { TheSessionState().program = program; }

}  // namespace vorn
