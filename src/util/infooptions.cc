/*
 * Recognises the two options in the first argument only; AnswerInfoOption writes to the console
 * only when InfoOption reports a match, so false means nothing was printed.
 */
#include "util/infooptions.h"

#include "platform/host.h"

namespace vorn {

std::string VersionText(const std::string& name) { return name + " (Vorn) " + kVornVersion + "\n"; }

bool InfoOption(const std::vector<std::string>& args, const std::string& name, const std::string& usage,
                std::string* text) {
  // Guards the args[0] reads below; *text stays untouched on false.
  if (args.empty()) return false;
  if (args[0] == "--help") *text = usage;
  else if (args[0] == "--version") *text = VersionText(name);
  else return false;
  return true;
}

bool AnswerInfoOption(const std::string& name, const std::string& usage) {
  std::string text;
  if (!InfoOption(TheProcesses().Arguments(), name, usage, &text)) return false;
  TheConsole().ConsoleWrite(text);
  return true;
}

}  // namespace vorn
