/*
 * Runs the line up to the present, then finds the host's next wake-up time.
 */
#include "modem/modempeer.h"

#include <algorithm>

namespace vorn {

int64_t ModemPeer::NextEventMicros(int64_t now_us) {
  modem_.Line().AdvanceTo(now_us);
  int64_t next = std::min(modem_.Line().NextEventMicros(), modem_.NextOutputMicros());
  return next == kLineNever ? kNever : next;
}

}  // namespace vorn
