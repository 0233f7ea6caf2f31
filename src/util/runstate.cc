/*
 * Binds CurrentPart to UtilState; only the pointer is kept, not ownership.
 */
#include "util/runstate.h"

namespace vorn {

UtilState& TheUtilState() { return CurrentPart<UtilState>::Get(); }
void UseUtilState(UtilState* state) { CurrentPart<UtilState>::Use(state); }

}  // namespace vorn
