/*
 * Reduces a name offered by the far side to a plain file name and builds the names of its partial
 * from that. PlainReceivedName strips in a fixed order and gives an empty string when only dots,
 * blanks and control characters are left. The two partial names check nothing themselves, so they
 * need its result as input.
 */
#include "link/names.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "util/textops.h"

namespace vorn {

namespace {

constexpr std::array<std::string_view, 6> kDeviceNames = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONFIG$"};
constexpr std::array<std::string_view, 2> kNumberedDevices = {"COM", "LPT"};
constexpr char kPartialPrefix[] = ".";
constexpr char kPartialSuffix[] = ".vpart";

// Only the part before the first dot counts, without case or trailing blanks: "con .txt" matches
// as CON, while COM0 and COM10 do not.
bool IsDeviceName(const std::string& name) {
  std::string stem = Upper(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (std::string_view d : kDeviceNames)
    if (stem == d) return true;
  for (std::string_view d : kNumberedDevices)
    if (stem.size() == 4 && stem.compare(0, 3, d) == 0 && stem[3] >= '1' && stem[3] <= '9') return true;
  return false;
}

// Cuts to at most max bytes without splitting a UTF-8 sequence, keeping a short extension.
std::string CutName(const std::string& name, size_t max) {
  if (name.size() <= max) return name;
  std::string ext;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) ext = name.substr(dot);
  // The byte at keep is the first one dropped, so a continuation byte there means the cut is
  // inside a character and moves back. An ASCII name of 250 bytes ending in .txt keeps 196 and its
  // extension.
  size_t keep = max - ext.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + ext;
}

}  // namespace

std::string PlainReceivedName(const std::string& offered) {
  // The last component, whichever separator or drive the sender used.
  size_t start = offered.find_last_of("/\\:");
  std::string name = start == std::string::npos ? offered : offered.substr(start + 1);
  std::string clean;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) continue;
    clean.push_back(ch);
  }
  size_t first = clean.find_first_not_of(". ");
  if (first == std::string::npos) return "";
  clean.erase(0, first);
  while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) clean.pop_back();
  // Tested after the stripping, which could otherwise hide a device: " CON." ends as "_CON". The
  // cut comes last so the underscore counts towards the limit.
  if (IsDeviceName(clean)) clean = "_" + clean;
  return CutName(clean, kMaxReceivedName);
}

std::string PartialName(const std::string& plain) {
  return std::string(kPartialPrefix) + plain + kPartialSuffix;
}

std::string SafePartialName(const std::string& plain, uint64_t salt) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(salt));
  return std::string(kPartialPrefix) + plain + "." + hex + kPartialSuffix;
}

}  // namespace vorn
