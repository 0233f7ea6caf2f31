#include "link/progress.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host.h"

namespace vorn {

namespace {

constexpr size_t kNameWidth = 12;
// A terminal that tells no width is taken for one of this many columns.
constexpr int kAssumedColumns = 80;
constexpr char kClearBelow[] = "\r\x1b[J";
// The current rate is taken over this long.
constexpr int64_t kRateSpanUs = 5000000;

// A count in at most 6 characters: 999999, 9999.9K, 9999.9M, 9999.9G.
std::string Short(int64_t n) {
  char buf[32];
  if (n < 1000000) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n));
    return buf;
  }
  // The limit is 9999.95 because %.1f would round that up to 10000.0, a character too many. One
  // million becomes 976.6K.
  const char* units = "KMG";
  double v = static_cast<double>(n) / 1024;
  int u = 0;
  while (v >= 9999.95 && u < 2) v /= 1024, ++u;
  std::snprintf(buf, sizeof buf, "%.1f%c", v, units[u]);
  return buf;
}

// Hours appear only from 3600 seconds on: 3725 gives 1:02:05 and 125 gives 02:05.
std::string Clock(int64_t seconds) {
  char buf[48];
  if (seconds >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return buf;
}

// Gives exactly width bytes, padded or cut with a "~" as the last one. Control characters become
// "?" so that a file name cannot move the cursor or break the line.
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

std::string ProgressLine(const char* label, const DirectionProgress& p, int64_t cps, size_t width) {
  const bool busy = !p.file.empty();
  std::string percent = "   -", left = "--:--";
  if (busy) {
    const int64_t done = std::min(p.file_done, p.file_size);
    percent = std::to_string(p.file_size > 0 ? 100 * done / p.file_size : 100) + "%";
    if (cps > 0) left = Clock((p.file_size - done) / cps);
  }
  char buf[200];
  std::vector<std::string> fields;
  auto add = [&](const char* format, const std::string& value) {
    std::snprintf(buf, sizeof buf, format, value.c_str());
    fields.push_back(buf);
  };
  add("%-4s", label);
  add("%s", Fit(busy ? p.file : "-", kNameWidth));
  std::snprintf(buf, sizeof buf, "%6s/%-6s", Short(busy ? p.file_done : 0).c_str(), Short(p.file_size).c_str());
  fields.push_back(buf);
  add("%4s", percent);
  add("%5s cps", Short(cps));
  add("left %-7s", left);
  add("err %-6s", Short(p.errors));
  add("blk %s", std::to_string(p.block));
  // The fields at the end matter least: they go first on a narrow terminal.
  for (;;) {
    std::string line;
    for (const std::string& f : fields) line += (line.empty() ? "" : " ") + f;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.size() <= width || fields.size() == 1) return line.substr(0, width);
    fields.pop_back();
  }
}

// The front point is dropped only once the one after it is at least five seconds old, so the span
// does not shrink below that when older points exist. With points each second, at 6 s the front is
// the one from 1 s: 12000 bytes more since then give 2400. The first call has no span and returns
// 0.
int64_t RateMeter::Update(int64_t bytes, int64_t now_us) {
  points_.emplace_back(now_us, bytes);
  while (points_.size() > 2 && points_[1].first <= now_us - kRateSpanUs) points_.pop_front();
  const int64_t span = now_us - points_.front().first;
  return span > 0 ? (bytes - points_.front().second) * 1000000 / span : 0;
}

std::string SummaryText(const LinkSession& session, int64_t elapsed_us) {
  std::string out;
  char buf[400];
  for (const FileReport& r : session.Reports()) {
    std::snprintf(buf, sizeof buf, "%s %s %lld bytes: %s%s%s", r.outgoing ? "sent    " : "received",
                  Fit(r.name, 40).c_str(), static_cast<long long>(r.size), OutcomeWord(r.outcome),
                  r.note.empty() ? "" : ", ", r.note.c_str());
    out += buf;
    // Only a finished file shows where it was resumed; for the others the outcome and its note
    // stand alone.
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

bool ProgressDisplay::Flush() {
  while (!unwritten_.empty()) {
    const int64_t n = TheConsole().ConsoleWriteSome(unwritten_);
    if (n <= 0) return false;
    // Only the bytes taken are removed, so the next call goes on exactly where this one stopped,
    // even inside an escape sequence.
    unwritten_.erase(0, static_cast<size_t>(n));
  }
  return true;
}

void ProgressDisplay::Show(const LinkSession& session, int64_t elapsed_us) {
  if (!terminal_) return;
  const int64_t send_cps = send_rate_.Update(session.Sending().payload_bytes, elapsed_us);
  const int64_t recv_cps = recv_rate_.Update(session.Receiving().payload_bytes, elapsed_us);
  // A terminal that has not taken the last update gets no new one: the rest
  // of the last goes first, so the lines stay whole.
  if (!Flush()) {
    ++dropped_;
    return;
  }
  Draw(session, send_cps, recv_cps);
  Flush();
}

void ProgressDisplay::Draw(const LinkSession& session, int64_t send_cps, int64_t recv_cps) {
  // The last column stays free: a line that filled it would wrap on some terminals.
  int columns = TheConsole().ConsoleColumns();
  if (columns <= 0) columns = kAssumedColumns;
  const size_t width = std::min(kProgressLineMax, static_cast<size_t>(std::max(columns - 1, 1)));
  // Back to the top of the lines drawn last; made narrower since, the
  // terminal may have wrapped them into more rows.
  size_t rows = 0;
  for (size_t length : drawn_lengths_) rows += std::max<size_t>(1, (length + columns - 1) / columns);
  unwritten_ = rows > 0 ? "\x1b[" + std::to_string(rows) + "A" : "";
  unwritten_ += kClearBelow;
  drawn_lengths_.clear();
  for (const auto& [label, progress, cps] : {std::tuple{"Send", &session.Sending(), send_cps},
                                             std::tuple{"Recv", &session.Receiving(), recv_cps}}) {
    const std::string line = ProgressLine(label, *progress, cps, width);
    unwritten_ += line + "\n";
    drawn_lengths_.push_back(line.size());
  }
}

void ProgressDisplay::Finish(const LinkSession& session, int64_t elapsed_us) {
  std::string out;
  if (terminal_) {
    // What the last update left goes first, so the lines stay whole.
    out = unwritten_;
    const int64_t us = std::max<int64_t>(elapsed_us, 1);
    Draw(session, session.Sending().payload_bytes * 1000000 / us, session.Receiving().payload_bytes * 1000000 / us);
    out += unwritten_;
  }
  unwritten_.clear();
  // The session is over: now the summary may wait for the terminal, for a while.
  ConsoleWriteWithin(out + SummaryText(session, elapsed_us), kClosingWriteUs);
}

bool ConsoleWriteWithin(const std::string& text, int64_t limit_us) {
  // No wait wakes for a terminal's room: it is looked at again this often,
  // and a signal is seen as soon (a key typed meanwhile must not spin it).
  constexpr int64_t kLookAgainUs = 50000;
  const int64_t give_up = TheClock().MonotonicMicros() + limit_us;
  size_t done = 0;
  while (done < text.size()) {
    const int64_t n = TheConsole().ConsoleWriteSome(text.substr(done));
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    const int64_t now = TheClock().MonotonicMicros();
    if (TheClock().PendingSignal() != 0 || now >= give_up) return false;
    TheClock().SleepUntil(std::min(now + kLookAgainUs, give_up));
  }
  return true;
}

}  // namespace vorn
