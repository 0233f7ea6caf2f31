/*
 * Checks the search for the last match, with positions counted from 1 and 0 for none, and reversal
 * in place.
 */
#include "util/rinstr.h"

#include <gtest/gtest.h>

#include <utility>

namespace vorn {
namespace {

TEST(RINSTR, FindsTheLastOccurrence) {
  // AAAA holds AA at 1, 2 and 3: matches may overlap, and the last one counts.
  struct Case {
    const char* text;
    const char* pattern;
    int position;
  } cases[] = {
      {"ABCABC", "BC", 5},
      {"ABC", "X", 0},
      {"C:\\COMM\\PROG.EXE", "\\", 8},
      {"ABC", "ABC", 1},
      {"AB", "ABC", 0},
      {"", "A", 0},
      {"AAAA", "AA", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(RINSTR(c.text, c.pattern), c.position) << c.text << " / " << c.pattern;
}

TEST(ReverseText, ReversesInPlace) {
  for (auto [in, out] : {std::pair{"", ""}, {"A", "A"}, {"AB", "BA"}, {"ABCDE", "EDCBA"}}) {
    std::string s = in;
    ReverseText(&s);
    EXPECT_EQ(s, out);
  }
}

}  // namespace
}  // namespace vorn
