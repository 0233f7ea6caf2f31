// The host: everything the programs need from the machine they run on.
//
// The programs were written for a PC under DOS: screen memory, the BIOS timer
// tick, a keyboard read without waiting, COM ports, a speaker and a command
// shell. The host gives them that machine, one small seam per concern, each
// reached through its own accessor; nothing above src/platform/ calls the
// operating system:
//   TheClock()      time of day, the monotonic clock, the one wait (clock.h)
//   TheConsole()    screen memory, keys, plain output lines, notices (console.h)
//   TheLine()       the serial line to the modem (serialline.h)
//   TheFiles()      files on host paths (files.h)
//   TheProcesses()  arguments, environment, outside programs, exit (processes.h)
//   TheSpeaker()    the PC speaker (speaker.h)
// RealHost (realhost.h) puts the real parts together: the system clock, the
// terminal, serial devices, real files, child processes. SimHost (simhost.h)
// puts simulated ones together for the tests: simulated time, screen memory
// only, scripted keys, an in-process peer on the serial port, real files in
// a temporary tree, a transcript of everything asked.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/serialline.h"
#include "platform/speaker.h"

namespace vorn {

// One machine: a part for each concern, owned by whoever assembles them.
struct Host {
  HostClock* clock = nullptr;
  Console* console = nullptr;
  SerialLine* line = nullptr;
  Files* files = nullptr;
  Processes* processes = nullptr;
  Speaker* speaker = nullptr;
};

// Installs the machine of this program run; the caller keeps ownership.
// Tests install a SimHost.
void SetHost(Host* host);

// Bytes of a line as a record or a transcript shows them: CR and LF as \r and
// \n, other control bytes and those past ASCII as \xhh, the rest as they are.
std::string Printable(const std::string& bytes);

}  // namespace vorn
