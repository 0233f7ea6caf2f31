// A module's state in the current run. Each module that keeps something from
// one call to the next declares its state beside its functions and reaches
// it alone, through CurrentPart<ItsState>; the program's run object holds
// the states of every layer and makes each current as the program starts.
#pragma once

#include <cstdlib>

namespace vorn {

// The one Part of the current run, made current by the run that holds it.
// Reached with no run current only by a test that made none: it stops there
// rather than go on through a null reference.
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

}  // namespace vorn
