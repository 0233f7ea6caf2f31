// WINDMAN, the one operation that draws a window: a rectangle of blanks in one
// colour inside a frame of one of five styles, an optional bracketed title in
// the top border, an optional shadow and an optional opening animation in
// which the window grows from its centre. It draws and returns; it keeps
// nothing and saves nothing from under the window.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// Frame styles (anything else draws the frame as blanks).
enum FrameStyle : int {
  kFrameNone = 0,
  kFrameSingle = 1,
  kFrameDouble = 2,
  kFrameDoubleSides = 3,  // double sides, single lines
  kFrameSingleSides = 4,  // single sides, double lines
  kFrameHalfBlocks = 5,
};

// Shadow argument values besides 0 (none) and a positive attribute (a
// left-hand shadow of light-shade characters in that attribute).
constexpr int kShadowLeftBlack = -1;  // left-hand, attribute 0: what is under it vanishes
constexpr int kShadowLeftGrey = -2;   // left-hand, attribute 8
constexpr int kShadowRight = -3;      // right-hand, attribute 8 (and any value below)

// The interior of a window, 1-based and inclusive; the frame lies one cell outside.
struct WindowRect {
  int top, left, bottom, right;
  bool operator==(const WindowRect&) const = default;
};

// Draws the window whose interior is (top, left)-(bottom, right). explode 0
// draws it once; otherwise it opens from the centre, one draw per step, with
// RetraceDelay(explode) after each step when explode > 0. The title text is
// cut to fit (at most width - 2 characters) and shown in title_fg on bg, its
// brackets in the frame colour fg on bg.
void WINDMAN(int top, int left, int bottom, int right, int style, int fg, int bg, int explode,
             int shadow, int title_fg, const std::string& title);

// The interiors the opening animation draws, in order; the last is the full window.
std::vector<WindowRect> ExplodeSteps(const WindowRect& full);

}  // namespace vorn
