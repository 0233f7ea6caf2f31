#include "session/runstate.h"

namespace vorn {

namespace {
SessionState* g_session_state = nullptr;
}  // namespace

SessionState& TheSessionState() { return *g_session_state; }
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
