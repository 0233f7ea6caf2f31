#include "util/textops.h"

#include <algorithm>

namespace vorn {

namespace {

// The number at the start of a two-character field, as the BASIC VAL reads
// it: blanks skipped, digits up to the first other character.
int FieldValue(const std::string& text, size_t index) {
  int value = 0;
  for (size_t i = index; i < index + 2 && i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') continue;
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string text) {
  for (char& c : text) c = Upper(c);
  return text;
}

int CharCodeAt(const std::string& text, int pos) {
  if (pos < 1 || static_cast<size_t>(pos) > text.size()) return -1;
  return static_cast<unsigned char>(text[pos - 1]);
}

int RemoveChars(std::string* text, const std::string& set) {
  std::string& s = *text;
  auto valid = s.begin() + static_cast<std::ptrdiff_t>(s.size());
  for (char c : set) {
    // The string keeps its length: what moves left leaves its last characters behind.
    for (auto hit = std::find(s.begin(), valid, c); hit != valid; hit = std::find(s.begin(), valid, c)) {
      std::copy(hit + 1, valid, hit);
      --valid;
    }
  }
  return static_cast<int>(valid - s.begin());
}

int32_t TimeToSeconds(const std::string& time_text) {
  return FieldValue(time_text, 0) * 3600 + FieldValue(time_text, 3) * 60 +
         FieldValue(time_text, 6);
}

}  // namespace vorn
