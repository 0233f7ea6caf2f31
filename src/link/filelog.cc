#include "link/filelog.h"

#include "platform/host.h"
#include "util/weekday1.h"

namespace vorn {

namespace {

constexpr char kLineEnd[] = "\r\n";
// The transfer program's option in a skip's note, and the configuration key
// that sets it, which is what the readers of the log know.
constexpr char kOverwriteOption[] = "(no -O)";
constexpr char kOverwriteKey[] = "(no OVERWRITE Y)";

std::string NameForLog(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::string NoteForLog(const std::string& note) {
  std::string out = note;
  const size_t at = out.find(kOverwriteOption);
  if (at != std::string::npos) out.replace(at, sizeof kOverwriteOption - 1, kOverwriteKey);
  return out;
}

// One write: the line is never split among the lines of the other program.
void AppendToLog(const std::string& line) {
  Processes& processes = TheProcesses();
  std::string path;
  if (!processes.GetEnv(kLogPathVariable, &path) || path.empty()) return;
  Files& files = TheFiles();
  int handle = -1;
  if (files.OpenWrite(path, true, &handle) != 0) return;
  std::string text = line + kLineEnd;
  std::string dated;
  const std::string today = DateText();
  if (processes.GetEnv(kLogDateVariable, &dated) && !dated.empty() && dated != today) {
    text = NewDayLogLine(today) + kLineEnd + text;
    // The next line of this run knows the log is dated; the program that
    // started us cannot be told so, and finds the line in the log itself.
    processes.SetChildEnv(kLogDateVariable, today);
  }
  files.Write(handle, text.data(), static_cast<int64_t>(text.size()));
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
  return line + (report.note.empty() ? std::string("cut off") : NoteForLog(report.note));
}

std::string SessionLogLine(const std::vector<FileReport>& reports, int64_t elapsed_us, const std::string& time) {
  int sent = 0, received = 0, skipped = 0, failed = 0;
  for (const FileReport& r : reports) {
    if (r.outcome == Outcome::kDone) ++(r.outgoing ? sent : received);
    else if (r.outcome == Outcome::kSkipped) ++skipped;
    else ++failed;
  }
  const int64_t seconds = (elapsed_us + kMicrosPerSecond / 2) / kMicrosPerSecond;
  return "Session of " + std::to_string(seconds) + " s: " + std::to_string(sent) + " sent, " +
         std::to_string(received) + " received, " + std::to_string(skipped) + " skipped, " +
         std::to_string(failed) + " failed at " + time;
}

void LogFileEnd(const FileReport& report) { AppendToLog(FileLogLine(report, TimeText())); }

void LogSessionEnd(const std::vector<FileReport>& reports, int64_t elapsed_us) {
  AppendToLog(SessionLogLine(reports, elapsed_us, TimeText()));
}

std::string SessionFailureLine(const std::string& why, const std::string& time) {
  return "Session failed: " + NameForLog(why) + " at " + time;
}

void LogSessionFailure(const std::string& why) { AppendToLog(SessionFailureLine(why, TimeText())); }

void LogRefusal(const std::string& what) { AppendToLog(what + " at " + TimeText()); }

}  // namespace vorn
