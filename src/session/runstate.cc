#include "session/runstate.h"

#include <cstdlib>

namespace vorn {

namespace {
SessionState* g_session_state = nullptr;
}  // namespace

// Reached with no run current only by a test that made none: stop there
// rather than go on through a null reference.
SessionState& TheSessionState() {
  if (g_session_state == nullptr) std::abort();
  return *g_session_state;
}
void UseSessionState(SessionState* state) { g_session_state = state; }

SessionRun::SessionRun() {
  UseUtilState(&util);
  UseSessionState(&session);
}

SessionRun::~SessionRun() {
  UseSessionState(nullptr);
  UseUtilState(nullptr);
}

}  // namespace vorn
