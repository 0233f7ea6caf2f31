/*
 * Holds one pointer to the installed machine and hands out its parts by reference. SetHost must
 * run before the first accessor call, since each one follows the pointer as it stands.
 */
#include "platform/host.h"

namespace vorn {

namespace {
Host* g_host = nullptr;
}

void SetHost(Host* host) { g_host = host; }

HostClock& TheClock() { return *g_host->clock; }
Console& TheConsole() { return *g_host->console; }
SerialLine& TheLine() { return *g_host->line; }
Files& TheFiles() { return *g_host->files; }
Processes& TheProcesses() { return *g_host->processes; }
Speaker& TheSpeaker() { return *g_host->speaker; }

// A non-empty VORN_COM2 names the device of port 2; otherwise ports count from 1 and devices from
// 0, so port 2 is /dev/ttyS1.
std::string SerialDeviceFor(Processes& process, int port) {
  std::string device;
  if (process.GetEnv("VORN_COM" + std::to_string(port), &device) && !device.empty()) return device;
  return "/dev/ttyS" + std::to_string(port - 1);
}

std::string SerialLine::SerialDevice(int port) { return SerialDeviceFor(TheProcesses(), port); }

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
