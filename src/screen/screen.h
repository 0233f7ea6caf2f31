// Screen primitives: every character the programs show is written straight
// into screen memory (TheConsole().Screen(), 25 x 80 cells of character in code
// page 437 and attribute) through these few operations; the host mirrors the
// page onto the terminal when a wait presents it.
//
// Rows and columns count from 1; there is one page and no snow to avoid.
// Cells outside the page are left alone: a text or rectangle that runs off the
// page is clipped there rather than written into memory that is not screen.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace vorn {

// One saved page: character and attribute of each of the 2000 cells, in screen order.
struct ScreenBuffer {
  uint8_t cells[kScreenBytes];
};

// The text colours of the attribute byte.
enum TextColour : int {
  kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5, kBrown = 6,
  kLightGrey = 7, kDarkGrey = 8, kYellow = 14, kWhite = 15,
};

// fg 0-15, 16-31 for the blinking form; bg 0-7 (8-15 also set the blink bit).
int MakeAttr(int fg, int bg);
// Writes text (code page 437) from (row, col) in attr; a text longer than the
// rest of the row goes on at column 1 of the next row. The cursor stays put.
void PrintAt(const std::string& text, int row, int col, int attr);
void SaveScreen(ScreenBuffer* buffer);
void RestoreScreen(const ScreenBuffer* buffer);
// Clears the page with a sliding effect: four vertical bands scroll by one line
// a pass, alternately down and up, 25 visible passes, until every cell is a
// blank in attribute 7. The cursor does not move.
void WipeScreen();
// Sets the attribute of every cell of the rectangle, characters unchanged; an
// empty rectangle changes nothing.
void FillAttr(int top, int left, int bottom, int right, int attr);

}  // namespace vorn
