#include "platform/host.h"

#include <cerrno>
#include <ctime>

namespace vorn {

namespace {
Host* g_host = nullptr;
}

void Host::SleepUntil(int64_t deadline_us) {
  struct timespec until {};
  until.tv_sec = static_cast<time_t>(deadline_us / kMicrosPerSecond);
  until.tv_nsec = static_cast<long>(deadline_us % kMicrosPerSecond) * 1000;
  // A signal interrupts the sleep; the flag it sets is looked at by the caller.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

std::string Host::SerialDevice(int port) {
  std::string device;
  if (processes->GetEnv("VORN_COM" + std::to_string(port), &device) && !device.empty()) return device;
  return "/dev/ttyS" + std::to_string(port - 1);
}

Host& TheHost() { return *g_host; }
Files& TheFiles() { return *g_host->files; }
Processes& TheProcesses() { return *g_host->processes; }
Speaker& TheSpeaker() { return *g_host->speaker; }
void SetHost(Host* host) { g_host = host; }

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 32 || c >= 127) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace vorn
