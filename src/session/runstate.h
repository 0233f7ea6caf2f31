// The session layer's part of a program run: the program, its settings, and
// what the log, the modem control and the send list keep from one call to
// the next.
//
// Each program's run object holds one of these beside the parts of the other
// layers and makes it current as the program starts; a test makes a fresh
// one for each case. Nothing here is reset: a new run is a new object. Each
// module reaches its own state alone (CurrentPart, util/runpart.h), never
// this whole: only the run objects and the tests include this.
#pragma once

#include "session/config.h"
#include "session/log.h"
#include "session/modem.h"
#include "session/program.h"
#include "session/transfer.h"
#include "util/runpart.h"
#include "util/runstate.h"

namespace vorn {

struct SessionState {
  Program program = Program::kHost;
  // Written by the start-up only (ReadConfiguration, RunStartupChecks),
  // complete when it is done; everyone reads it through TheSettings().
  Settings settings;
  LogState log;
  ModemState modem;
  TransferState transfer;
};

// The current run's part; there must be one.
SessionState& TheSessionState();
// Makes state, and with it each module's state in it, the current run's
// part (nullptr: none).
void UseSessionState(SessionState* state);

// The parts of a run that both programs share, current from its making to
// its end; each program's run adds its own part.
class SessionRun {
 public:
  SessionRun();
  ~SessionRun();
  SessionRun(const SessionRun&) = delete;
  SessionRun& operator=(const SessionRun&) = delete;

  UtilState util;
  SessionState session;
};

// A program's run: the shared parts and the program's own part Own, which
// is current, as they are, from the run's making to its end. The program's
// main makes the one of the process.
template <typename Own>
class ProgramRun : public SessionRun {
 public:
  ProgramRun() { CurrentPart<Own>::Use(&own); }
  ~ProgramRun() { CurrentPart<Own>::Use(nullptr); }

  Own own;
};

}  // namespace vorn
