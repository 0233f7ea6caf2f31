#include "link/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/host.h"

namespace vorn {

namespace {

constexpr int kBarWidth = 12;
constexpr size_t kNameWidth = 14;
constexpr size_t kLineWidth = 79;
constexpr char kCursorUpTwo[] = "\x1b[2A";
constexpr char kClearLine[] = "\r\x1b[K";

std::string Clock(int64_t seconds) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return buf;
}

std::string Fit(const std::string& name, size_t width) {
  std::string s;
  for (char c : name) s.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
  if (s.size() > width) s = s.substr(0, width - 1) + "~";
  s.resize(width, ' ');
  return s;
}

const char* OutcomeWord(Outcome o) {
  switch (o) {
    case Outcome::kDone: return "done";
    case Outcome::kSkipped: return "skipped";
    case Outcome::kRefused: return "refused";
    case Outcome::kFailed: return "FAILED";
    case Outcome::kPending: return "pending";
  }
  return "";
}

}  // namespace

std::string ProgressLine(const char* label, const DirectionProgress& p, int64_t elapsed_us) {
  const double secs = std::max<double>(static_cast<double>(elapsed_us) / 1e6, 0.001);
  const auto cps = static_cast<int64_t>(static_cast<double>(p.payload_bytes) / secs);
  const int efficiency = p.line_bytes > 0 ? static_cast<int>(100 * p.payload_bytes / p.line_bytes) : 0;
  std::string bar(kBarWidth, '.');
  std::string left = "--:--";
  if (p.file_size > 0) {
    const int64_t filled = kBarWidth * std::min(p.file_done, p.file_size) / p.file_size;
    std::fill(bar.begin(), bar.begin() + filled, '#');
  }
  if (cps > 0 && !p.file.empty()) left = Clock(std::max<int64_t>(p.file_size - p.file_done, 0) / cps);
  char buf[160];
  std::snprintf(buf, sizeof buf, "%-4s %s %10lld %10lld [%s] %6lld cps %3d%% err %lld %s", label,
                Fit(p.file.empty() ? "-" : p.file, kNameWidth).c_str(),
                static_cast<long long>(p.file_size), static_cast<long long>(p.file_done), bar.c_str(),
                static_cast<long long>(cps), efficiency, static_cast<long long>(p.errors), left.c_str());
  std::string line = buf;
  if (line.size() > kLineWidth) line.resize(kLineWidth);
  return line;
}

std::string SummaryText(const LinkSession& session, int64_t elapsed_us) {
  std::string out;
  char buf[400];
  for (const FileReport& r : session.Reports()) {
    std::snprintf(buf, sizeof buf, "%s %s %lld bytes: %s%s%s", r.outgoing ? "sent    " : "received",
                  Fit(r.name, 40).c_str(), static_cast<long long>(r.size), OutcomeWord(r.outcome),
                  r.note.empty() ? "" : ", ", r.note.c_str());
    out += buf;
    if (r.resumed_at > 0 && r.outcome == Outcome::kDone)
      out += " (resumed at " + std::to_string(r.resumed_at) + ")";
    out += "\n";
  }
  const double secs = std::max<double>(static_cast<double>(elapsed_us) / 1e6, 0.001);
  std::snprintf(buf, sizeof buf, "%lld bytes sent, %lld received in %.1f s; %lld errors corrected\n",
                static_cast<long long>(session.Sending().payload_bytes),
                static_cast<long long>(session.Receiving().payload_bytes), secs,
                static_cast<long long>(session.Sending().errors + session.Receiving().errors));
  out += buf;
  if (!session.FailureReason().empty()) out += "Session failed: " + session.FailureReason() + "\n";
  return out;
}

void ProgressDisplay::Show(const LinkSession& session, int64_t elapsed_us) {
  if (!terminal_) return;
  std::string text = drawn_ ? kCursorUpTwo : "";
  text += kClearLine + ProgressLine("Send", session.Sending(), elapsed_us) + "\n";
  text += kClearLine + ProgressLine("Recv", session.Receiving(), elapsed_us) + "\n";
  drawn_ = true;
  TheHost().ConsoleWrite(text);
}

void ProgressDisplay::Finish(const LinkSession& session, int64_t elapsed_us) {
  Show(session, elapsed_us);
  TheHost().ConsoleWrite(SummaryText(session, elapsed_us));
}

}  // namespace vorn
