/*
 * Checks two ways of trimming: STRIP2 returns the shortened text, while TrimBlanks works in place
 * and returns the length that counts.
 */
#include "util/strip2.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(STRIP2, DropsBlanksAndControlCharactersAtBothEnds) {
  EXPECT_EQ(STRIP2("\t  VALUE  \r"), "VALUE");
  EXPECT_EQ(STRIP2("   "), "");
  EXPECT_EQ(STRIP2(""), "");
  EXPECT_EQ(STRIP2(" A B "), "A B");
  EXPECT_EQ(STRIP2("\x82\xE9 "), "\x82\xE9");  // codes 128-255 are text
}

TEST(TrimBlanks, TrimsTheChosenEndsAndCountsWhatIsLeft) {
  // Trimming the front moves the text forward inside a string of unchanged size: two blanks, AB
  // and two blanks give 4, with AB at the start. Callers must use the returned length and not
  // size(). Mode 0 trims nothing.
  struct Case {
    const char* text;
    int mode;
    int length;
    const char* kept;  // the first length characters afterwards
  } cases[] = {
      {"  AB  ", kTrimBack, 4, "  AB"},
      {"  AB  ", kTrimFront, 4, "AB  "},
      {"  AB  ", kTrimBoth, 2, "AB"},
      {"  AB  ", 0, 6, "  AB  "},
      {"    ", kTrimFront, 0, ""},
      {"    ", kTrimBack, 0, ""},
      {"", kTrimBoth, 0, ""},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    const int n = TrimBlanks(&s, c.mode);
    EXPECT_EQ(n, c.length) << "'" << c.text << "' mode " << c.mode;
    EXPECT_EQ(s.size(), std::string(c.text).size()) << "the string keeps its length";
    EXPECT_EQ(s.substr(0, n), c.kept) << "'" << c.text << "' mode " << c.mode;
  }
}

}  // namespace
}  // namespace vorn
