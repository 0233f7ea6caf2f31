#include "session/log.h"

#include <cstdlib>

#include "platform/host.h"
#include "screen/screen.h"
#include "screen/windman.h"
#include "session/program.h"
#include "util/timing.h"

namespace vorn {

namespace {

constexpr char kHostThanks[] = "Thanks for using Vorn Host!";
constexpr char kCallThanks[] = "Thanks for using Vorn Call!";
constexpr WindowRect kClosingWindow{10, 20, 14, 60};
constexpr int kClosingAnimation = 15;
constexpr int kThanksRow = 12;
constexpr int kThanksCol = 27;
// About two seconds for the closing window to be read.
constexpr int kClosingTicks = 36;

void ShowClosingWindow() {
  const WindowRect& r = kClosingWindow;
  WINDMAN(r.top, r.left, r.bottom, r.right, kFrameDoubleSides, kWhite, kBlue, kClosingAnimation,
          kShadowRight, kWhite, "", 0, 1);
  PrintAt(CurrentProgram() == Program::kCall ? kCallThanks : kHostThanks, kThanksRow, kThanksCol,
          MakeAttr(kYellow, kBlue), 0, 1);
}

}  // namespace

void EndProgram() {
  // A signal during the closing steps must not start them over.
  SetStopHandler(nullptr);

  // DTR down, when the port was opened in this run.

  // The closing log line and an empty line, when the log is open; the log closed.

  ClockEnable(0);

  // The port closed, when it was opened in this run.

  ShowClosingWindow();
  WaitTicks(kClosingTicks);
  WipeScreen();
  Host& host = TheHost();
  host.SetCursorPosition(1, 1);
  host.SetCursorVisible(true);
  host.Present();
  host.Exit(0);
  std::abort();  // Exit does not come back; the compiler cannot see that through the host
}

}  // namespace vorn
