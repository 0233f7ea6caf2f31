#include "link/filelog.h"

#include "platform/host.h"
#include "util/weekday1.h"

namespace vorn {

namespace {

constexpr char kLineEnd[] = "\r\n";

std::string NameForLog(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// Appends one line to the log VORN_LOG names, whole, in one write that
// reaches the file at once; the programs that started us write to it too.
void AppendLogLine(const std::string& text) {
  Files& files = TheFiles();
  std::string path;
  if (!TheProcesses().GetEnv(kLogPathVariable, &path) || path.empty()) return;
  int handle = -1;
  if (files.OpenWrite(path, true, &handle) != 0) return;
  const std::string line = text + kLineEnd;
  // One write: the line is never split among the lines of the other program.
  files.Write(handle, line.data(), static_cast<int64_t>(line.size()));
  files.Close(handle);
}

}  // namespace

std::string FileLogLine(const FileReport& report, const std::string& time) {
  const bool done = report.outcome == Outcome::kDone;
  const char* head = report.outgoing ? (done ? "Sent " : "Sending ") : (done ? "Received " : "Receiving ");
  std::string line = head + NameForLog(report.name) + " " + std::to_string(report.size) + " bytes at " + time;
  if (done) return line;
  // Skipped by rule (already there, no overwrite) is no failure.
  line += report.outcome == Outcome::kSkipped ? " skipped: " : " failed: ";
  return line + (report.note.empty() ? std::string("cut off") : report.note);
}

std::string SessionLogLine(const std::string& why, const std::string& time) {
  return "Session failed: " + NameForLog(why) + " at " + time;
}

void LogFileEnd(const FileReport& report) { AppendLogLine(FileLogLine(report, TimeText())); }

void LogSessionFailure(const std::string& why) { AppendLogLine(SessionLogLine(why, TimeText())); }

}  // namespace vorn
