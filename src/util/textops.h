// Small text operations the other helpers rest on.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// c in capitals where it is a letter a-z; every other character as it is.
// The DOS way: only ASCII letters change, whatever the locale.
char Upper(char c);
std::string Upper(std::string text);
// The code (0-255) of the character at 1-based pos; -1 outside the text.
int CharCodeAt(const std::string& text, int pos);
// Removes every occurrence of every character of set, in place: the rest moves
// left, the string keeps its length, and the number of valid characters is returned.
int RemoveChars(std::string* text, const std::string& set);
// Seconds since midnight of a time text hh:mm:ss (fixed positions, not checked).
int32_t TimeToSeconds(const std::string& time_text);

}  // namespace vorn
