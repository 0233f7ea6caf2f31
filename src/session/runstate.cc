/*
 * Building a SessionRun makes its own util and session parts current; destroying it leaves none,
 * session cleared first.
 */
#include "session/runstate.h"

namespace vorn {

SessionState& TheSessionState() { return CurrentPart<SessionState>::Get(); }
void UseSessionState(SessionState* state) { CurrentPart<SessionState>::Use(state); }

SessionRun::SessionRun() {
  UseUtilState(&util);
  UseSessionState(&session);
}

SessionRun::~SessionRun() {
  UseSessionState(nullptr);
  UseUtilState(nullptr);
}

}  // namespace vorn
