#include "platform/host.h"

#include <cerrno>
#include <ctime>
#include <random>

namespace vorn {

namespace {
Host* g_host = nullptr;
}

void Host::SleepUntil(int64_t deadline_us) {
  struct timespec until {};
  until.tv_sec = static_cast<time_t>(deadline_us / 1000000);
  until.tv_nsec = static_cast<long>(deadline_us % 1000000) * 1000;
  // A signal interrupts the sleep; the flag it sets is looked at by the caller.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

std::string Host::SerialDevice(int port) {
  std::string device;
  if (GetEnv("VORN_COM" + std::to_string(port), &device) && !device.empty()) return device;
  return "/dev/ttyS" + std::to_string(port - 1);
}

uint64_t Host::Unpredictable() {
  std::random_device source;
  return (static_cast<uint64_t>(source()) << 32) ^ source();
}

Host& TheHost() { return *g_host; }
void SetHost(Host* host) { g_host = host; }

}  // namespace vorn
