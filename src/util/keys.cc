/*
 * Folds the two reads of an extended key into one code from 256 up.
 */
#include "util/keys.h"

namespace vorn {

int ReadOneKey() {
  const int key = TheConsole().ReadKey();
  if (key != kKeyExtended) return key;
  const int scan = TheConsole().ReadKey();
  return scan < 0 ? -1 : kExtendedBase + scan;
}

}  // namespace vorn
