#include "util/runstate.h"

namespace vorn {

void UseUtilState(UtilState* state) {
  CurrentPart<UtilState>::Use(state);
  CurrentPart<TimingState>::Use(state != nullptr ? &state->timing : nullptr);
  CurrentPart<DirectorySearch>::Use(state != nullptr ? &state->search : nullptr);
}

}  // namespace vorn
