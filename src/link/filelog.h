// The transfer program's lines in the activity log of the program that
// started it: one line per file once its end is decided, so that the log says
// which files crossed, and one line at the session's end with its counts. The
// log's path comes in VORN_LOG; without it nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/session.h"

namespace vorn {

// "Sent NAME SIZE bytes at hh:mm:ss" or "Received NAME SIZE bytes at hh:mm:ss"
// for a file that went in full; for one that did not, "Sending" or
// "Receiving" in front and " failed: " and why after it (" skipped: " for a
// file left alone by rule, one already there, with the configuration key
// that would have replaced it). Control characters of a name become '?', so
// a name cannot break the log into lines.
std::string FileLogLine(const FileReport& report, const std::string& time);

// "Session of 41 s: 3 sent, 3 received, 1 skipped, 0 failed at hh:mm:ss": the
// files of both directions by what became of them (refused ones count as
// failed), and the session's length in whole seconds.
std::string SessionLogLine(const std::vector<FileReport>& reports, int64_t elapsed_us, const std::string& time);

// Appends the file's line to the log VORN_LOG names, whole, in one write that
// reaches the file at once; the programs that started us write to it too.
// On a day after the one the log was last dated at (VORN_LOG_DATE), the
// line of the new date goes first, in the same write.
void LogFileEnd(const FileReport& report);
// Appends the session's line so.
void LogSessionEnd(const std::vector<FileReport>& reports, int64_t elapsed_us);

// "Session failed: WHY at hh:mm:ss": why a session that did not end well ended.
std::string SessionFailureLine(const std::string& why, const std::string& time);
void LogSessionFailure(const std::string& why);
// "WHAT at hh:mm:ss": the one line of a session the password refused.
void LogRefusal(const std::string& what);

// The log as a session's observer: each file's line and the failure's line
// as the session decides them.
class SessionLog : public SessionObserver {
 public:
  void FileEnded(const FileReport& report) override { LogFileEnd(report); }
  void SessionFailed(const std::string& why) override { LogSessionFailure(why); }
  void SessionRefused(const std::string& line) override { LogRefusal(line); }
};

}  // namespace vorn
