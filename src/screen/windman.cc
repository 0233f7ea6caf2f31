/*
 * Draws a framed window into the page with PrintAt and FillAttr, either once or as a series of
 * growing rectangles. WINDMAN packs its arguments, ExplodeSteps supplies the interiors for the
 * animation, and DrawWindow paints each one from the strings of BuildFrame before DrawShadow adds
 * the shadow. A rectangle here means the interior, so the frame lies one cell outside it and the
 * shadow beyond the frame. No state survives a call.
 */
#include "screen/windman.h"

#include <algorithm>

#include "screen/screen.h"
#include "util/timing.h"

namespace vorn {

namespace {

// The frame characters (code page 437) by style 1-5, one string per place:
// top-left "┌╔╓╒▄", top-right "┐╗╖╕▄", left side "│║║│▌", right side "│║║│▐",
// bottom-left "└╚╙╘▀", bottom-right "┘╝╜╛▀".
constexpr char kTopLeft[] = "\xDA\xC9\xD6\xD5\xDC";
constexpr char kTopRight[] = "\xBF\xBB\xB7\xB8\xDC";
constexpr char kLeftSide[] = "\xB3\xBA\xBA\xB3\xDD";
constexpr char kRightSide[] = "\xB3\xBA\xBA\xB3\xDE";
constexpr char kBottomLeft[] = "\xC0\xC8\xD3\xD4\xDF";
constexpr char kBottomRight[] = "\xD9\xBC\xBD\xBE\xDF";
// The lines: odd styles single, even styles double, style 5 half blocks.
constexpr char kSingleLine = '\xC4';      // ─
constexpr char kDoubleLine = '\xCD';      // ═
constexpr char kLowerHalfBlock = '\xDC';  // ▄
constexpr char kUpperHalfBlock = '\xDF';  // ▀
constexpr char kLightShade = '\xB0';      // ░

constexpr int kShadowAttrBlack = 0;
constexpr int kShadowAttrGrey = 8;

struct FrameLines {
  std::string top, middle, bottom;
};

// width is that of the interior and must not be negative; each string comes out width + 2 long.
// Style 3 with width 4 gives ╓────╖ on top.
FrameLines BuildFrame(int style, int width) {
  if (style < kFrameSingle || style > kFrameHalfBlocks) {
    std::string blanks(width + 2, ' ');
    return {blanks, blanks, blanks};
  }
  const int i = style - 1;
  char top_line = style % 2 == 1 ? kSingleLine : kDoubleLine;
  char bottom_line = top_line;
  if (style == kFrameHalfBlocks) {
    top_line = kLowerHalfBlock;
    bottom_line = kUpperHalfBlock;
  }
  return {kTopLeft[i] + std::string(width, top_line) + kTopRight[i],
          kLeftSide[i] + std::string(width, ' ') + kRightSide[i],
          kBottomLeft[i] + std::string(width, bottom_line) + kBottomRight[i]};
}

struct WindowLook {
  int style, attr, title_attr, shadow;
  std::string title;
};

// The shadow is two columns wide and starts one row below the frame's top. For the interior
// (7,20)-(17,60) the frame ends at row 18 and column 61, so a right-hand shadow takes columns
// 62-63 of rows 7-18, then columns 21-63 of row 19.
void DrawShadow(const WindowRect& r, int shadow) {
  const int width = r.right - r.left + 1;
  if (shadow <= kShadowRight) {
    FillAttr(r.top, r.right + 2, r.bottom + 1, r.right + 3, kShadowAttrGrey);
    FillAttr(r.bottom + 2, r.left + 1, r.bottom + 2, r.right + 3, kShadowAttrGrey);
  } else if (shadow < 0) {
    const int attr = shadow == kShadowLeftBlack ? kShadowAttrBlack : kShadowAttrGrey;
    FillAttr(r.top, r.left - 3, r.bottom + 1, r.left - 2, attr);
    FillAttr(r.bottom + 2, r.left - 3, r.bottom + 2, r.right - 1, attr);
  } else if (shadow > 0) {
    for (int row = r.top; row <= r.bottom + 1; ++row)
      PrintAt(std::string(2, kLightShade), row, r.left - 3, shadow);
    PrintAt(std::string(width + 2, kLightShade), r.bottom + 2, r.left - 3, shadow);
  }
}

void DrawWindow(const WindowRect& r, const WindowLook& look) {
  const int width = r.right - r.left + 1;
  FrameLines frame = BuildFrame(look.style, width);
  const int line_length = static_cast<int>(frame.top.size());
  // Two corners and two brackets cost four cells, so an interior of 41 columns leaves 39 for the
  // title.
  if (!look.title.empty() && line_length >= 4) {
    const std::string cut = look.title.substr(0, line_length - 4);
    frame.top.replace(1, cut.size() + 2, "[" + cut + "]");
    PrintAt(frame.top, r.top - 1, r.left - 1, look.attr);
    // Printed over the line just drawn, so that the brackets keep the frame colour.
    PrintAt(cut, r.top - 1, r.left + 1, look.title_attr);
  } else {
    PrintAt(frame.top, r.top - 1, r.left - 1, look.attr);
  }
  for (int row = r.top; row <= r.bottom; ++row) PrintAt(frame.middle, row, r.left - 1, look.attr);
  PrintAt(frame.bottom, r.bottom + 1, r.left - 1, look.attr);
  DrawShadow(r, look.shadow);
}

}  // namespace

std::vector<WindowRect> ExplodeSteps(const WindowRect& full) {
  const int width = std::max(full.right - full.left + 1, 1);
  const int height = std::max(full.bottom - full.top + 1, 1);
  int row_step = 1, col_step = 1;
  if (width < height)
    row_step = (height + width / 2) / width;
  else
    col_step = (width + height / 2) / height;
  row_step = std::max(row_step, 1);
  col_step = std::max(col_step, 1);

  WindowRect now{full.top + height / 2, full.left + width / 2, full.bottom - height / 2,
                 full.right - width / 2};
  std::vector<WindowRect> steps;
  // Runs at least once, so a one-cell window still gets a step. Clamping stops each edge exactly
  // on its limit, which is what lets the equality end the loop.
  do {
    now.top = std::max(now.top - row_step, full.top);
    now.left = std::max(now.left - col_step, full.left);
    now.bottom = std::min(now.bottom + row_step, full.bottom);
    now.right = std::min(now.right + col_step, full.right);
    steps.push_back(now);
  } while (!(now == full));
  return steps;
}

void WINDMAN(int top, int left, int bottom, int right, int style, int fg, int bg, int explode,
             int shadow, int title_fg, const std::string& title) {
  const WindowRect full{top, left, bottom, right};
  const WindowLook look{style, MakeAttr(fg, bg), MakeAttr(title_fg, bg), shadow, title};
  if (explode == 0) {
    DrawWindow(full, look);
    return;
  }
  // Each interior contains the one before, so nothing has to be cleared between steps.
  for (const WindowRect& step : ExplodeSteps(full)) {
    DrawWindow(step, look);
    if (explode > 0) RetraceDelay(explode);
  }
}

}  // namespace vorn
