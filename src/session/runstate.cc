/*
 * Points each module's CurrentPart slot at its own member of one SessionState, or at nothing when
 * the state is null.
 */
#include "session/runstate.h"

namespace vorn {

SessionState& TheSessionState() { return CurrentPart<SessionState>::Get(); }
void UseSessionState(SessionState* state) {
  CurrentPart<SessionState>::Use(state);
  CurrentPart<Program>::Use(state != nullptr ? &state->program : nullptr);
  CurrentPart<Settings>::Use(state != nullptr ? &state->settings : nullptr);
  CurrentPart<LogState>::Use(state != nullptr ? &state->log : nullptr);
  CurrentPart<ModemState>::Use(state != nullptr ? &state->modem : nullptr);
  CurrentPart<TransferState>::Use(state != nullptr ? &state->transfer : nullptr);
}

SessionRun::SessionRun() {
  UseUtilState(&util);
  UseSessionState(&session);
}

// Undoes the constructor in reverse order, so no slot is left pointing into the destroyed members.
SessionRun::~SessionRun() {
  UseSessionState(nullptr);
  UseUtilState(nullptr);
}

}  // namespace vorn
