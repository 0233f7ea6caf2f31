// The utilities' part of a program run: what the waits and the directory
// search keep from one call to the next.
//
// Each program's run object holds one of these beside the parts of the layers
// above and makes it current as the program starts; a test makes a fresh one
// for each case. Nothing here is reset: a new run is a new object.
#pragma once

#include <cstdlib>

#include "util/dos.h"
#include "util/timing.h"

namespace vorn {

// The one part of type Part of the current run, as each layer keeps it:
// made current by the run that holds it. Reached with no run current only by
// a test that made none: it stops there rather than go on through a null
// reference.
template <typename Part>
class CurrentPart {
 public:
  static Part& Get() {
    if (part_ == nullptr) std::abort();
    return *part_;
  }
  static void Use(Part* part) { part_ = part; }

 private:
  static inline Part* part_ = nullptr;
};

struct UtilState {
  TimingState timing;
  DirectorySearch search;
};

// The current run's part; there must be one.
UtilState& TheUtilState();
// Makes state the current run's part (nullptr: none).
void UseUtilState(UtilState* state);

}  // namespace vorn
