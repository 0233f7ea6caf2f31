#include "util/runstate.h"

#include <cstdlib>

namespace vorn {

namespace {
UtilState* g_util_state = nullptr;
}  // namespace

// Reached with no run current only by a test that made none: stop there
// rather than go on through a null reference.
UtilState& TheUtilState() {
  if (g_util_state == nullptr) std::abort();
  return *g_util_state;
}
void UseUtilState(UtilState* state) { g_util_state = state; }

}  // namespace vorn
