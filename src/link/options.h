// The command line of the transfer program, as the calling and answering
// programs build it:
//   vornlink [-@] -P<port> -U<receive directory> -S<block size> [-HX] [-HC]
//            [-O] [-K] [-R] [-W<window>] [--answering] [file specification ...]
// and, standalone, [--password-file=FILE]; the programs hand the password
// over on an inherited descriptor (VORN_PASSFD), never on the command line.
#pragma once

#include <string>
#include <vector>

namespace vorn {

constexpr int kDefaultBlock = 2048;
constexpr char kLinkUsage[] =
    "usage: vornlink [-@] -P<port> -U<receive directory> -S<512|1024|2048|4096> [-HX] [-HC] "
    "[-O] [-K] [-R] [-W<window>] [--answering] [--password-file=FILE] [file ...]";

// What vornlink --help prints after the usage line.
constexpr char kLinkHelp[] =
    "The transfer program of Vorn Host and Vorn Call (also installed as HSLINK.EXE):\n"
    "sends the files given and stores what the other side sends in the receive\n"
    "directory, both ways at once, on the line the calling program hands over\n"
    "(VORN_COMFD) or on COM<port>. With VORN_LOG it appends a line per file to that log.\n"
    "\n"
    "  -P<port>   the COM port when no line is handed over\n"
    "  -U<dir>    the receive directory (a DOS path)\n"
    "  -S<size>   the largest block\n"
    "  -HX        no XON/XOFF flow control      -HC  no RTS/CTS flow control\n"
    "  -O         overwrite files that are there\n"
    "  -K         keep what came of a file cut off   -R  resume such a file\n"
    "  -W<n>      blocks sent before the first is acknowledged (0: no limit)\n"
    "  --password-file=FILE  the password (the file's first line) both sides\n"
    "             must prove they know before any file is offered; the calling\n"
    "             programs hand theirs over on a descriptor (VORN_PASSFD)\n"
    "  --answering  this side answered the call: the caller proves the password first\n"
    "  --help     this text                   --version  the version\n"
    "\n"
    "Exit status 0 when every file went in full or was skipped by rule, 1 when one\n"
    "did not, 2 for a command line it cannot use, 3 when the password refused the\n"
    "session (either side's).\n";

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
  std::string password_file;  // host path; empty: the password, if any, comes on VORN_PASSFD
  bool answering = false;
  std::vector<std::string> specs;
};

// Reads args (without the program's name). Returns 0, or 2 with the reason in *error.
int ParseLinkOptions(const std::vector<std::string>& args, LinkOptions* options, std::string* error);

}  // namespace vorn
