// The transfer program: reads its command line, finds the receive directory
// and the files to send, takes the line and runs one session to its end.
#pragma once

#include <string>
#include <vector>

#include "link/session.h"

namespace vorn {

// Exit statuses.
constexpr int kLinkAllDone = 0;
constexpr int kLinkFailed = 1;
constexpr int kLinkBadUsage = 2;
constexpr int kLinkRefused = kExitRefused;

// The files the specifications match (DOS names, * and ? with the DOS rules),
// each file once; a specification that matches nothing is reported in *notes.
std::vector<SendFile> ExpandSendSpecs(const std::vector<std::string>& specs, std::string* notes);

// The whole program on the installed host; returns its exit status.
int VornLinkMain();

}  // namespace vorn
