// The command line of the transfer program, as the calling and answering
// programs build it:
//   vornlink [-@] -P<port> -U<receive directory> -S<block size> [-HX] [-HC]
//            [-O] [-K] [-R] [-W<window>] [file specification ...]
#pragma once

#include <string>
#include <vector>

namespace vorn {

constexpr int kDefaultBlock = 2048;
constexpr char kLinkUsage[] =
    "usage: vornlink [-@] -P<port> -U<receive directory> -S<512|1024|2048|4096> [-HX] [-HC] "
    "[-O] [-K] [-R] [-W<window>] [file ...]";

struct LinkOptions {
  int port = 0;
  std::string receive_dir;  // as given: a DOS path
  int max_block = kDefaultBlock;
  bool xon_xoff = true;  // -HX turns it off
  bool rts_cts = true;   // -HC turns it off
  bool overwrite = false;
  bool keep_partial = false;
  bool resume = false;
  int window = 0;  // blocks before the first is acknowledged; 0: no limit of ours
  std::vector<std::string> specs;
};

// Reads args (without the program's name). Returns 0, or 2 with the reason in *error.
int ParseLinkOptions(const std::vector<std::string>& args, LinkOptions* options, std::string* error);

}  // namespace vorn
