#include "host/vornhost.h"

#include "host/monitor.h"
#include "platform/host.h"
#include "screen/screen.h"
#include "session/log.h"
#include "session/modem.h"
#include "session/program.h"
#include "session/startup.h"
#include "session/transfer.h"
#include "util/dos.h"
#include "util/runpart.h"
#include "util/timing.h"

namespace vorn {

const char kHostUsage[] =
    "Usage: vornhost [/S FILE ...]\n"
    "Vorn Host, the answering program: watches the telephone line of the modem that\n"
    "VORNHOST.CFG (beside this program) names, tells data calls from voice calls by\n"
    "ring-back (a caller rings once, hangs up and calls again within a minute) and\n"
    "runs one transfer session (HSLINK.EXE) with each data caller. Full-screen, until ESC.\n"
    "\n"
    "  /S FILE ...   send these, at most three names or wildcards, in place of SENDFILE\n"
    "                (quote a wildcard so that the shell leaves it alone: /s '*.txt')\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "The settings: vorn.cfg(5). Without a terminal it runs headless. Exit status 0,\n"
    "or 1 after a message that stopped it.\n";

namespace {

constexpr char kLabels[] = "PORT:        BAUD:           IRQ:        RINGBACK";
// The divider branches at column 52 into the counter box: "╥", and below it
// the box's lines, its bottom joining the Sending box's frame with "╨".
const std::string kSingleLine23(23, '\xC4');
constexpr char kCounterLines[3][26] = {
    "\xBA  Voice Calls    -  0  \xBA",
    "\xBA  Data Calls     -  0  \xBA",
    "\xBA  Aborted Calls  -  0  \xBA",
};
constexpr int kCounterBoxCol = 52;
constexpr int kCounterValueCol = 72;

}  // namespace

void DrawStatusScreen() {
  DrawScreenFrame(kLabels, DividerLine(std::string(34, '\xC4') + "\xD2" + kSingleLine23));
  int row = kVoiceCallsRow;
  for (const char* line : kCounterLines) PrintAt(line, row++, kCounterBoxCol, StatusAttr());
  PrintAt("\xD0" + kSingleLine23 + "\xBD", row, kCounterBoxCol, StatusAttr());
}

void CountCall(int* counter, int row) {
  *counter += 1;
  PrintAt(NumText(*counter), row, kCounterValueCol, StatusAttr());
}

HostState& TheHostState() { return CurrentPart<HostState>::Get(); }
void UseHostState(HostState* state) { CurrentPart<HostState>::Use(state); }


int VornHostMain() {
  SetCurrentProgram(Program::kHost);
  SetStopHandler(EndProgram);
  // 1.
  const std::string tail = CommandTail();
  // 2.
  HideCursor();
  // 3.
  DrawStatusScreen();
  // 4-13. The configuration, the command line, the line settings, the
  // directories and the log, the RAM disk.
  RunStartupChecks(tail);
  // 14. The modem.
  InitModem();
  // 15. The date line and the clock.
  ShowDateAndClock(kHostClockCol);
  // 16-17. The send list and the transfer command.
  BuildSendList();
  BuildTransferCommand();
  // 18. The line monitor, until ESC ends the program.
  MonitorLine();
}

}  // namespace vorn
