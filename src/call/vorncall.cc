#include "call/vorncall.h"

namespace vorn {

int VornCallMain() { return 0; }

}  // namespace vorn
