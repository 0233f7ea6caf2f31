#include "session/program.h"

namespace vorn {

namespace {
Program g_program = Program::kHost;
}  // namespace

Program CurrentProgram() { return g_program; }
void SetCurrentProgram(Program program) { g_program = program; }

}  // namespace vorn
