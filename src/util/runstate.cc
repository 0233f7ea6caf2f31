#include "util/runstate.h"

namespace vorn {

namespace {
UtilState* g_util_state = nullptr;
}  // namespace

UtilState& TheUtilState() { return *g_util_state; }
void UseUtilState(UtilState* state) { g_util_state = state; }

}  // namespace vorn
