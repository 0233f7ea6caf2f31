/*
 * Trims by moving two bounds inward and shifting the kept characters to the front; STRIP2 works on
 * a copy.
 */
#include "util/strip2.h"

#include <algorithm>

namespace vorn {

namespace {

bool BlankOrBelow(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::string STRIP2(const std::string& text) {
  std::string copy = text;
  // TrimBlanks runs as an argument, so copy is already shifted when substr reads it.
  return copy.substr(0, TrimBlanks(&copy, kTrimBoth));
}

int TrimBlanks(std::string* text, int mode) {
  std::string& s = *text;
  size_t begin = 0;
  size_t end = s.size();
  if (end == 0) return 0;
  if (mode & kTrimFront) {
    while (begin < end && BlankOrBelow(s[begin])) ++begin;
    if (begin == end) return 0;
    std::copy(s.begin() + static_cast<std::ptrdiff_t>(begin),
              s.begin() + static_cast<std::ptrdiff_t>(end), s.begin());
    // " ab " has begin 1 and end 4, so 3 characters remain before the back is trimmed to 2.
    end -= begin;
  }
  if (mode & kTrimBack)
    while (end > 0 && BlankOrBelow(s[end - 1])) --end;
  return static_cast<int>(end);
}

}  // namespace vorn
