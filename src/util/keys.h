// One key as the programs read it: without waiting, an extended key taken
// whole (the 0 and its scan code), so that a scan code is never mistaken for
// a key of its own (Alt-] sends 0 and 27, which is not ESC).
#pragma once

#include "platform/host.h"

namespace vorn {

// Extended keys come back as kExtendedBase + their scan code.
constexpr int kExtendedBase = 256;
constexpr int kKeyF1 = kExtendedBase + kScanF1;

// The next key: its code, kExtendedBase + scan for an extended key, -1 when none.
int ReadOneKey();

}  // namespace vorn
