#include "util/keys.h"

namespace vorn {

int ReadOneKey() {
  Host& host = TheHost();
  const int key = host.ReadKey();
  if (key != kKeyExtended) return key;
  const int scan = host.ReadKey();
  return scan < 0 ? -1 : kExtendedBase + scan;
}

}  // namespace vorn
