/*
 * Finds the last occurrence by a forward search in reversed copies of both texts.
 */
#include "util/rinstr.h"

#include <utility>

namespace vorn {

int RINSTR(const std::string& text, const std::string& pattern) {
  std::string reversed_text = text;
  std::string reversed_pattern = pattern;
  ReverseText(&reversed_text);
  ReverseText(&reversed_pattern);
  const size_t found = reversed_text.find(reversed_pattern);
  if (found == std::string::npos) return 0;
  const int p = static_cast<int>(found) + 1;
  // Turns the reversed position back: "/" in "a/b/c" is found at p = 2, giving 5 - 1 - 2 + 2 = 4.
  return static_cast<int>(text.size()) - static_cast<int>(pattern.size()) - p + 2;
}

void ReverseText(std::string* text) {
  const size_t n = text->size();
  for (size_t i = 0; i < n / 2; ++i) std::swap((*text)[i], (*text)[n - 1 - i]);
}

}  // namespace vorn
