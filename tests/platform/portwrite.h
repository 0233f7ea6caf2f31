// A serial port's write on the system clock for the tests, waiting for room
// by polling the port as the real line's wait does.
#pragma once

#include <poll.h>

#include <string>

#include "platform/realclock.h"
#include "platform/serialport.h"

namespace vorn::test {

inline void WriteAll(SerialPort& port, const std::string& bytes) {
  RealClock clock;
  port.Write(bytes, clock, [&](int64_t) {
    struct pollfd p {port.Descriptor(), POLLOUT, 0};
    ::poll(&p, 1, 100);
    return kWakeWritable;
  });
}

}  // namespace vorn::test
