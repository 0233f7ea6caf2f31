// RINSTR: where a text last occurs in another; cuts the file name off a path.
#pragma once

#include <string>

namespace vorn {

// 1-based position of the last occurrence of pattern in text, 0 when there is none.
int RINSTR(const std::string& text, const std::string& pattern);
// The characters in reverse order, in place.
void ReverseText(std::string* text);

}  // namespace vorn
