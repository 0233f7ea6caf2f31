// The utilities' part of a program run: the clock and the waits, and the
// directory search.
//
// Each program's run object holds one of these beside the parts of the layers
// above and makes it current as the program starts; a test makes a fresh one
// for each case. Nothing here is reset: a new run is a new object. The
// modules reach their own state, never this whole.
#pragma once

#include "util/dos.h"
#include "util/runpart.h"
#include "util/timing.h"

namespace vorn {

struct UtilState {
  TimingState timing;
  DirectorySearch search;
};

// Makes state, and with it each module's state in it, the current run's
// part (nullptr: none).
void UseUtilState(UtilState* state);

}  // namespace vorn
