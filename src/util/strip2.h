// STRIP2 and TrimBlanks: blanks (and control characters) off the ends of a
// text; every value read from a configuration file goes through STRIP2.
#pragma once

#include <string>

namespace vorn {

// Which ends TrimBlanks trims.
constexpr int kTrimFront = 1;
constexpr int kTrimBack = 2;
constexpr int kTrimBoth = kTrimFront | kTrimBack;

// The text without the characters blank or below (codes 0-32) at either end.
std::string STRIP2(const std::string& text);
// Trims in place, the string keeping its length: the remaining characters are
// moved to its start and their number is returned; the caller keeps that many.
int TrimBlanks(std::string* text, int mode);

}  // namespace vorn
