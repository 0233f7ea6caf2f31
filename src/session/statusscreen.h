// What both programs' status screens share: the status line and its colour,
// the one text form of numbers, the title, the date line and clock, and the
// redraw after a transfer session. The screens themselves are drawn by
// DrawStatusScreen (host/vornhost.h) and DrawCallScreen (call/vorncall.h).
#pragma once

#include <string>

namespace vorn {

// Where the status line and its neighbours stand.
constexpr int kStatusRow = 5;
constexpr int kStatusCol = 7;
constexpr int kDateRow = 6;
constexpr int kDateCol = 7;
constexpr int kHostClockCol = 64;
constexpr int kCallClockCol = 65;

// The one attribute of every status write, black on cyan: the labels and
// values, the status line, the date and clock, the send list and the counters.
int StatusAttr();
// " Vorn Host v1.30" or " Vorn Call v1.30", for the running program.
std::string TitleText();
// The status line at row 5, column 7, in StatusAttr, and blanks after it up
// to the status window's frame, so that nothing of a longer text before it stays.
void ShowStatus(const std::string& text);
// Numbers as the screen and the log show them: a blank (a "-" when negative)
// and the digits, no decimal point for a whole value: 2 gives " 2".
std::string NumText(double value);

// The cursor at row 1, column 1, not shown (the programs run without it).
void HideCursor();
// The main frame with the title bar, the status box with its label line and
// the Sending box with the Receiving divider, as both programs draw them.
// labels: the row-4 label line; divider: row 19, 73 characters from column 4.
void DrawScreenFrame(const std::string& labels, const std::string& divider);
// The Receiving divider: "╟[ Receiving ]", middle, "╢".
std::string DividerLine(const std::string& middle);
// Today as the date line shows it: weekday, month name, the day with its
// leading zero, a comma and the year ("Sunday March 05, 1995").
std::string DateLineText();
// The date line at (6, 7) in StatusAttr, then the 12-hour clock with seconds
// at (6, clock_col) in StatusAttr, started.
void ShowDateAndClock(int clock_col);
// The three windows in their after-session look (white on cyan with the title,
// boxes on light grey), drawn over what the transfer program left; the saved
// screen is restored over them at once, so they are its opening effect.
void RedrawAfterSession();

}  // namespace vorn
