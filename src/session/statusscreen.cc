#include "session/statusscreen.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/host.h"
#include "screen/screen.h"
#include "screen/windman.h"
#include "session/program.h"
#include "util/timing.h"
#include "util/weekday1.h"

namespace vorn {


namespace {

constexpr char kHostTitle[] = " Vorn Host v1.30";
constexpr char kCallTitle[] = " Vorn Call v1.30";
constexpr char kSendTitle[] = " Sending ";
constexpr char kLeftTriangle[] = "\x11";
constexpr char kRightTriangle[] = "\x10";
constexpr int kTitleRow = 1;
constexpr int kLeftTriangleCol = 2;
constexpr int kTitleCol = 3;
constexpr int kRightTriangleCol = 79;
constexpr int kLabelRow = 4;
constexpr int kLabelCol = 7;
constexpr int kDividerRow = 19;
constexpr int kDividerCol = 4;
constexpr char kDividerHead[] = "\xC7[ Receiving ]";  // ╟[ Receiving ]
constexpr char kDividerEnd[] = "\xB6";                 // ╢
constexpr int kAnimation = 15;
constexpr int kClockInterval = 7;  // ticks: about 2.6 updates a second  // RetraceDelay after each opening step
// The month name is written into a field of this many blanks.
constexpr int kMonthField = 11;
// Larger whole numbers are beyond what a single-precision counter holds exactly.
constexpr double kWholeLimit = 1e15;

// The status screen's boxes: the whole screen, the status box, the Sending box.
constexpr WindowRect kMainWindow{2, 2, 24, 79};
constexpr WindowRect kStatusWindow{4, 5, 6, 75};
constexpr WindowRect kSendWindow{12, 5, 22, 75};

struct BoxLook {
  int style, fg, bg, explode, shadow, title_fg;
};

void DrawBox(const WindowRect& r, const BoxLook& look, const std::string& title) {
  WINDMAN(r.top, r.left, r.bottom, r.right, look.style, look.fg, look.bg, look.explode,
          look.shadow, look.title_fg, title);
}

}  // namespace

int StatusAttr() { return MakeAttr(kBlack, kCyan); }

std::string TitleText() { return CurrentProgram() == Program::kCall ? kCallTitle : kHostTitle; }

void ShowStatus(const std::string& text) {
  PrintAt(text, kStatusRow, kStatusCol, StatusAttr());
  // The texts' own blanks do not cover a longer one before them (a long
  // "Sending ... via HSLink"): the rest of the line inside the frame is cleared.
  const int end = kStatusCol + static_cast<int>(text.size());
  if (end <= kStatusWindow.right)
    PrintAt(std::string(static_cast<size_t>(kStatusWindow.right - end + 1), ' '), kStatusRow, end, StatusAttr());
}

std::string NumText(double value) {
  const std::string sign = value < 0 ? "-" : " ";
  const double magnitude = std::fabs(value);
  char digits[32];
  if (magnitude == std::floor(magnitude) && magnitude < kWholeLimit) {
    std::snprintf(digits, sizeof digits, "%.0f", magnitude);
    return sign + digits;
  }
  // A fraction as BASIC shows it: single precision, no zero before the point.
  std::snprintf(digits, sizeof digits, "%.7g", magnitude);
  std::string text = digits;
  if (text.rfind("0.", 0) == 0) text.erase(0, 1);
  return sign + text;
}

void HideCursor() {
  TheConsole().SetCursorPosition(1, 1);
  TheConsole().SetCursorVisible(false);
}

std::string DividerLine(const std::string& middle) { return kDividerHead + middle + kDividerEnd; }

void DrawScreenFrame(const std::string& labels, const std::string& divider) {
  DrawBox(kMainWindow, {kFrameDoubleSides, kYellow, kBlue, kAnimation, 0, kWhite}, "");
  const int title_attr = MakeAttr(kYellow, kRed);
  PrintAt(kLeftTriangle, kTitleRow, kLeftTriangleCol, title_attr);
  PrintAt(kRightTriangle, kTitleRow, kRightTriangleCol, title_attr);
  PrintAt(TitleText(), kTitleRow, kTitleCol, title_attr);
  DrawBox(kStatusWindow, {kFrameDoubleSides, kBlack, kCyan, kAnimation, kShadowRight, kWhite}, "");
  PrintAt(labels, kLabelRow, kLabelCol, StatusAttr());
  DrawBox(kSendWindow, {kFrameDoubleSides, kBlack, kCyan, 0, kShadowRight, kBlack}, kSendTitle);
  PrintAt(divider, kDividerRow, kDividerCol, StatusAttr());
}

std::string DateLineText() {
  const std::string date = DateText();  // mm-dd-yyyy
  std::string month(kMonthField, ' ');
  month.resize(MonthName(&month, std::atoi(date.substr(0, 2).c_str())));
  return WEEKDAY1(0, 0, 0) + " " + month + " " + date.substr(3, 2) + ", " +
         date.substr(date.size() - 4);
}

void ShowDateAndClock(int clock_col) {
  PrintAt(DateLineText(), kDateRow, kDateCol, StatusAttr());
  SetClockWriter(PrintAt);
  ClockSetup(0, 1, kClockInterval, kDateRow, clock_col, StatusAttr());
  ClockEnable(1);
}

void RedrawAfterSession() {
  DrawBox(kMainWindow, {kFrameDouble, kWhite, kCyan, kAnimation, 0, kWhite}, TitleText());
  DrawBox(kStatusWindow, {kFrameDoubleSides, kBlack, kLightGrey, kAnimation, kShadowRight, kWhite},
          "");
  DrawBox(kSendWindow, {kFrameDoubleSides, kBlack, kLightGrey, kAnimation, kShadowRight, kBlack},
          kSendTitle);
}


}  // namespace vorn
