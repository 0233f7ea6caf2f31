#include "call/vorncall.h"

#include <string>

#include "session/log.h"
#include "session/program.h"
#include "session/startup.h"
#include "util/dos.h"
#include "util/timing.h"

namespace vorn {

namespace {

constexpr char kLabels[] = "PORT:        BAUD:           IRQ:       CALLING:";
// No counter box here: the divider runs straight across.
constexpr int kDividerLineLength = 58;

}  // namespace

void DrawCallScreen() { DrawScreenFrame(kLabels, DividerLine(std::string(kDividerLineLength, '\xC4'))); }

int VornCallMain() {
  SetCurrentProgram(Program::kCall);
  SetStopHandler(EndProgram);
  // 1. The CR LF of the modem commands and the command tail.
  const std::string tail = CommandTail();
  // 2.
  HideCursor();
  // 3.
  DrawCallScreen();
  // 4-13. The configuration, the command line, the settings, the directories
  // and the log, the RAM disk.
  RunStartupChecks(tail);
  // 14. The modem.
  // 15. The date line and the clock.
  ShowDateAndClock(kCallClockCol);
  // 16-17. The send list and the transfer command.
  // 18. The dial cycle; until it is here, the program waits for ESC.
  WaitForEscape();
  EndProgram();
}

}  // namespace vorn
