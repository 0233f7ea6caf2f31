// The transfer program's lines in the activity log of the program that
// started it: one line per file once its end is decided, so that the log says
// which files crossed. The log's path comes in VORN_LOG; without it nothing is
// written.
#pragma once

#include <string>

#include "link/session.h"

namespace vorn {

// "Sent NAME SIZE bytes at hh:mm:ss" or "Received NAME SIZE bytes at hh:mm:ss"
// for a file that went in full; for one that did not, "Sending" or
// "Receiving" in front and " failed: " and why after it (" skipped: " for a
// file left alone by rule, one already there). Control characters of a name become '?', so a name
// cannot break the log into lines.
std::string FileLogLine(const FileReport& report, const std::string& time);

// Appends the file's line to the log VORN_LOG names, whole, in one write that
// reaches the file at once; the programs that started us write to it too.
void LogFileEnd(const FileReport& report);

// "Session failed: WHY at hh:mm:ss": why a session that did not end well ended.
std::string SessionLogLine(const std::string& why, const std::string& time);
void LogSessionFailure(const std::string& why);

}  // namespace vorn
