/*
 * Checks small text helpers: character codes by position, capitals, removing characters and
 * turning a time into seconds.
 */
#include "util/textops.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(CharCodeAt, GivesTheCodeOrMinusOneOutsideTheText) {
  EXPECT_EQ(CharCodeAt("ABC", 3), 67);
  EXPECT_EQ(CharCodeAt("ABC", 1), 65);
  EXPECT_EQ(CharCodeAt("ABC", 4), -1);
  EXPECT_EQ(CharCodeAt("ABC", 0), -1);
  // Where char is signed this byte is negative, so it must be read as unsigned to give 219 and not
  // look like a failure.
  EXPECT_EQ(CharCodeAt("\xDB", 1), 219);
}

TEST(Upper, ChangesOnlyTheLettersAToZ) {
  EXPECT_EQ(Upper("c:\\in\\*.txt"), "C:\\IN\\*.TXT");
  EXPECT_EQ(Upper("az@[`{09"), "AZ@[`{09");  // the neighbours of both alphabets stay
  EXPECT_EQ(Upper("\x82t\xE9"), "\x82T\xE9");  // bytes past ASCII stay
  EXPECT_EQ(Upper(""), "");
  EXPECT_EQ(Upper('q'), 'Q');
}

TEST(RemoveChars, RemovesEveryCharacterOfTheSet) {
  struct Case {
    const char* text;
    const char* set;
    const char* kept;
  } cases[] = {
      {"555 12 34", " ", "5551234"},
      {"(555) 12-34", "()- ", "5551234"},
      {"ABC", "", "ABC"},
      {"", " ", ""},
      {"   ", " ", ""},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    // What is kept moves to the front and its length is returned, 7 for "(555) 12-34", while the
    // string keeps its size.
    const int n = RemoveChars(&s, c.set);
    EXPECT_EQ(s.substr(0, n), c.kept) << c.text;
    EXPECT_EQ(s.size(), std::string(c.text).size());
  }
}

TEST(TimeToSeconds, CountsSecondsSinceMidnight) {
  EXPECT_EQ(TimeToSeconds("23:59:59"), 86399);
  EXPECT_EQ(TimeToSeconds("00:00:00"), 0);
  // 12 * 3600 + 34 * 60 + 56 = 45296.
  EXPECT_EQ(TimeToSeconds("12:34:56"), 45296);
  EXPECT_EQ(TimeToSeconds("01:02"), 3720);  // a missing field counts 0
}

}  // namespace
}  // namespace vorn
