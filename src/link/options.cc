/*
 * Turns the argument list into a LinkOptions, stopping at the first bad argument with its reason
 * in *error. Arguments without a leading dash are collected as file specifications; the others go
 * through TakeOption, which changes one setting at a time, so a repeated option overrides the
 * earlier one. The port and the receive directory are checked last, as they may stand anywhere.
 */
#include "link/options.h"

#include <array>

#include "util/textops.h"

namespace vorn {

namespace {

constexpr int kBadUsage = 2;
constexpr std::array<int, 4> kBlockSizes = {512, 1024, 2048, 4096};
constexpr int kMaxWindow = 100000;
constexpr char kPasswordFileOption[] = "--password-file=";
constexpr char kAnsweringOption[] = "--answering";

// A whole decimal number from 0 to max; false for anything else.
bool ParseNumber(const std::string& text, int max, int* value) {
  // Nine digits reach 999999999, which fits an int, so the sum below cannot overflow. On false
  // *value is left untouched.
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

bool TakeOption(const std::string& arg, LinkOptions* o, bool* have_port, std::string* error) {
  const std::string upper = Upper(arg);
  const char letter = upper.size() > 1 ? upper[1] : '\0';
  // Cut from arg, not upper, so a directory keeps its case; the min keeps substr from throwing on
  // a lone "-".
  const std::string value = arg.substr(std::min<size_t>(2, arg.size()));
  if (arg.rfind(kPasswordFileOption, 0) == 0) {
    // sizeof counts the closing zero byte, hence the - 1.
    o->password_file = arg.substr(sizeof kPasswordFileOption - 1);
    if (o->password_file.empty()) return Fail(error, "no file after --password-file=");
    return true;
  }
  if (arg == kAnsweringOption) return o->answering = true, true;
  if (upper == "-@") return true;
  // These switches must match whole: "-HXY" falls through to the unknown option error.
  if (upper == "-HX") return o->xon_xoff = false, true;
  if (upper == "-HC") return o->rts_cts = false, true;
  if (upper == "-O") return o->overwrite = true, true;
  if (upper == "-K") return o->keep_partial = true, true;
  if (upper == "-R") return o->resume = true, true;
  switch (letter) {
    case 'P':
      // ParseNumber lets 0 through, so the lower bound needs its own test.
      if (!ParseNumber(value, 99, &o->port) || o->port < 1) return Fail(error, "bad port: " + arg);
      *have_port = true;
      return true;
    case 'U':
      if (value.empty()) return Fail(error, "no receive directory after -U");
      o->receive_dir = value;
      return true;
    case 'S': {
      int size = 0;
      // The last entry serves as the maximum, so kBlockSizes must stay ascending. 1000 parses but
      // is in no entry, and is refused.
      bool known = ParseNumber(value, kBlockSizes.back(), &size);
      bool listed = false;
      for (int b : kBlockSizes) listed = listed || b == size;
      if (!known || !listed) return Fail(error, "bad block size (512, 1024, 2048 or 4096): " + arg);
      o->max_block = size;
      return true;
    }
    case 'W':
      if (!ParseNumber(value, kMaxWindow, &o->window)) return Fail(error, "bad window: " + arg);
      return true;
    default:
      return Fail(error, "unknown option: " + arg);
  }
}

}  // namespace

int ParseLinkOptions(const std::vector<std::string>& args, LinkOptions* options, std::string* error) {
  *options = LinkOptions{};
  bool have_port = false;
  for (const std::string& arg : args) {
    // An empty argument is dropped before arg[0] is looked at.
    if (arg.empty()) continue;
    if (arg[0] != '-') {
      options->specs.push_back(arg);
      continue;
    }
    if (!TakeOption(arg, options, &have_port, error)) return kBadUsage;
  }
  if (!have_port) {
    *error = "no port given (-P)";
    return kBadUsage;
  }
  if (options->receive_dir.empty()) {
    *error = "no receive directory given (-U)";
    return kBadUsage;
  }
  return 0;
}

}  // namespace vorn
