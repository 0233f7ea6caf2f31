// --help and --version, as every Linux program answers them: the text on
// standard output and exit status 0, before anything else is done (no
// terminal taken, no file read), so they work without a terminal too.
#pragma once

#include <string>
#include <vector>

namespace vorn {

constexpr const char* kVornVersion = VORN_VERSION;

// "NAME (Vorn) VERSION" and a newline.
std::string VersionText(const std::string& name);

// When the first argument is --help or --version: the text to print (usage
// or VersionText(name)) in *text, and true. False for any other command line,
// which the program takes as it always has.
bool InfoOption(const std::vector<std::string>& args, const std::string& name, const std::string& usage,
                std::string* text);

// InfoOption on the program's arguments, the text written to its console.
bool AnswerInfoOption(const std::string& name, const std::string& usage);

}  // namespace vorn
