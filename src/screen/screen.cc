#include "screen/screen.h"

#include <algorithm>
#include <cstring>

#include "util/timing.h"

namespace vorn {

namespace {

constexpr int kCells = kScreenRows * kScreenCols;
constexpr uint8_t kBlank = ' ';
// Each pass of the wipe is held this long (in RetraceDelay rounds of 1.6 ms)
// so that the slide can be seen; the BIOS scroll on the PC was about as slow.
constexpr int kWipePassDelay = 9;

uint8_t* Cell(int index) { return TheConsole().Screen() + index * 2; }

// The cell index of (row, col) counted on from the row's start, so that a
// column past the end lands on the next row.
int CellIndex(int row, int col) { return (row - 1) * kScreenCols + (col - 1); }

bool OnPage(int index) { return index >= 0 && index < kCells; }

void CopyCell(int to_row, int from_row, int col) {
  std::memcpy(Cell(to_row * kScreenCols + col), Cell(from_row * kScreenCols + col), 2);
}

void BlankCell(int row, int col) {
  uint8_t* cell = Cell(row * kScreenCols + col);
  cell[0] = kBlank;
  cell[1] = kPlainAttr;
}

// The BIOS window scroll by one line over rows 0..bottom of columns
// first..last (0-based), the freed line blank in attribute 7.
void ScrollBand(int first, int last, int bottom, bool down) {
  for (int col = first; col <= last; ++col) {
    if (down) {
      for (int row = bottom; row > 0; --row) CopyCell(row, row - 1, col);
      BlankCell(0, col);
    } else {
      for (int row = 0; row < bottom; ++row) CopyCell(row, row + 1, col);
      BlankCell(bottom, col);
    }
  }
}

}  // namespace

int MakeAttr(int fg, int bg) { return (fg & 16) * 8 + (bg & 15) * 16 + (fg & 15); }

void PrintAt(const std::string& text, int row, int col, int attr) {
  int index = CellIndex(row, col);
  for (char c : text) {
    if (OnPage(index)) {
      uint8_t* cell = Cell(index);
      cell[0] = static_cast<uint8_t>(c);
      cell[1] = static_cast<uint8_t>(attr);
    }
    ++index;
  }
}

void SaveScreen(ScreenBuffer* buffer) {
  std::memcpy(buffer->cells, TheConsole().Screen(), kScreenBytes);
}

void RestoreScreen(const ScreenBuffer* buffer) {
  std::memcpy(TheConsole().Screen(), buffer->cells, kScreenBytes);
}

void WipeScreen() {
  const int rows = kScreenRows;
  const int bottom = rows - 1;
  const int band = (kScreenCols + 1) / 4;
  for (int pass = 0; pass < rows; ++pass) {
    for (int b = 0; b < 4; ++b) ScrollBand(b * band, (b + 1) * band - 1, bottom, b % 2 == 0);
    RetraceDelay(kWipePassDelay);
  }
  TheConsole().Present();
}

void FillAttr(int top, int left, int bottom, int right, int attr) {
  for (int row = std::max(top, 1); row <= std::min(bottom, kScreenRows); ++row)
    for (int col = std::max(left, 1); col <= std::min(right, kScreenCols); ++col)
      Cell(CellIndex(row, col))[1] = static_cast<uint8_t>(attr);
}

}  // namespace vorn
