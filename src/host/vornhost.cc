#include "host/vornhost.h"

namespace vorn {

int VornHostMain() { return 0; }

}  // namespace vorn
