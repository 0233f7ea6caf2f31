// Screen primitives: every character the programs show is written straight
// into screen memory (TheConsole().Screen(), 25 x 80 cells of character in code
// page 437 and attribute) through these few operations; the host mirrors the
// page onto the terminal when a wait presents it.
//
// Rows and columns count from 1. Every writing operation takes a page (only
// page 0 exists; any other value writes page 0, as on a one-page adapter) and
// a fast flag (0 asks for snow-safe writes, which have no effect here).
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
// The terminal has one page and no snow, so page and fast change nothing.
void PrintAt(const std::string& text, int row, int col, int attr, int page = 0, int fast = 1);
void SaveScreen(ScreenBuffer* buffer, int page = 0, int fast = 1);
void RestoreScreen(const ScreenBuffer* buffer, int page = 0, int fast = 1);
// Clears the page with a sliding effect: four vertical bands scroll by one line
// a pass, alternately down and up, 25 visible passes, until every cell is a
// blank in attribute 7. The cursor does not move.
void WipeScreen();
// Sets the attribute of every cell of the rectangle, characters unchanged; an
// empty rectangle changes nothing.
void FillAttr(int top, int left, int bottom, int right, int attr, int page = 0, int fast = 1);

}  // namespace vorn
