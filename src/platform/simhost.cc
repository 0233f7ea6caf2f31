/*
 * Runs a program against scripted keys, signals and a serial peer in simulated time and keeps a
 * transcript of what it did. The clock holds the one time that all parts share: a wait or sleep
 * jumps to the next event and calls Advance on each watched source, which moves what is due into
 * the queue the program reads. Reading a key or serial input also takes in what is due, so it
 * works without a wait before it. Recording an event first compares the screen with the last one
 * seen, so a screen change is kept before the action that follows it.
 */
#include "platform/simhost.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace vorn {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so a leap day falls at the end of a year and needs no special
  // case. For 2026-12-23: era 5, yoe 26, doy 275 + 22 = 297, doe 9793, giving 730485 + 9793 -
  // 719468 = 20810.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: 20810 gives era 5, doe 9793, yoe 26, doy 297 and mp 9, which is
// 2026-12-23 again.
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The small terms take out the leap days before dividing by 365; without them the last days of
  // some years would count as the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

}  // namespace

std::vector<std::string> SimTranscript::EventsStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const Event& e : events_)
    if (e.what.compare(0, prefix.size(), prefix) == 0) out.push_back(e.what);
  return out;
}

SimClock::SimClock() { SetStartTime(LocalTime{2026, 12, 23, 10, 0, 0, 0}); }

// Every day counts as 86400 seconds, with no time zone or daylight saving shift. The monotonic
// time is left alone, so a call in mid-run moves only what Now gives.
void SimClock::SetStartTime(const LocalTime& t) {
  const int64_t secs = DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 +
                       t.minute * 60 + t.second;
  start_us_ = secs * kMicrosPerSecond + t.micros;
}

LocalTime SimClock::Now() {
  const int64_t total_us = start_us_ + now_us_;
  const int64_t secs = total_us / kMicrosPerSecond;
  LocalTime t;
  t.micros = static_cast<int>(total_us % kMicrosPerSecond);
  const int64_t days = secs / kSecondsPerDay;
  int64_t in_day = secs % kSecondsPerDay;
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(in_day / 3600);
  t.minute = static_cast<int>(in_day / 60 % 60);
  t.second = static_cast<int>(in_day % 60);
  return t;
}

// Jumps in one step: the sources are advanced once, at the end time, and no wake-up is noted.
void SimClock::Spend(int64_t us) {
  now_us_ += us;
  Advance();
}

void SimClock::Advance() {
  while (!signals_.empty() && signals_.begin()->first <= now_us_) {
    // The first signal to come due sticks; later ones are dropped, and the time limit's SIGTERM
    // applies only when none came before.
    if (signal_ == 0) signal_ = signals_.begin()->second;
    signals_.erase(signals_.begin());
  }
  if (signal_ == 0 && now_us_ >= time_limit_us_) signal_ = SIGTERM;
  for (SimSource* source : sources_) source->Advance(now_us_);
}

// The result may lie at or before now (a passed time limit, a peer that is ready), so callers must
// force time on by at least 1.
int64_t SimClock::NextEventMicros() const {
  int64_t next = time_limit_us_;
  if (!signals_.empty()) next = std::min(next, signals_.begin()->first);
  for (SimSource* source : sources_) next = std::min(next, source->NextEventMicros(now_us_));
  return next;
}

int SimClock::WaitFor(int64_t deadline_us, int watched) {
  Advance();
  for (;;) {
    // A signal ends the wait whatever is watched, and several reasons can be returned together. A
    // deadline already reached returns at once without moving time.
    int reasons = signal_ != 0 ? kWakeSignal : 0;
    for (SimSource* source : sources_) reasons |= source->ReadyReasons() & watched;
    if (now_us_ >= deadline_us) reasons |= kWakeDeadline;
    if (reasons != 0) {
      wakes_.push_back(now_us_);
      return reasons;
    }
    // Time never stands still in a wait, so a peer that keeps reporting "now"
    // cannot hold the program in place.
    now_us_ = std::max(std::min(deadline_us, NextEventMicros()), now_us_ + 1);
    Advance();
  }
}

// Unlike WaitFor, neither a signal nor a ready source ends this early; they are taken in on the
// way and found afterwards.
void SimClock::SleepUntil(int64_t deadline_us) {
  Advance();
  while (now_us_ < deadline_us) {
    // The sources are stepped through their own events on the way, as in a wait.
    now_us_ = std::min(deadline_us, std::max(NextEventMicros(), now_us_ + 1));
    Advance();
  }
  wakes_.push_back(now_us_);
}

int SimClock::PendingSignal() {
  Advance();
  return signal_;
}

ScreenPage::ScreenPage() : cells_(kScreenBytes, ' ') {
  for (int i = 1; i < kScreenBytes; i += 2) cells_[i] = static_cast<char>(kPlainAttr);
}

// Both columns are inclusive and 1-based. Each cell is two bytes, so row 1, column 2 has its
// character at byte 2 and its attribute at byte 3. Positions must lie on the page, as the index is
// not checked.
std::string ScreenPage::RowText(int row, int from_col, int to_col) const {
  std::string out;
  for (int col = from_col; col <= to_col; ++col)
    out += cells_[static_cast<size_t>(((row - 1) * kScreenCols + col - 1) * 2)];
  return out;
}

uint8_t ScreenPage::AttrAt(int row, int col) const {
  return static_cast<uint8_t>(cells_[static_cast<size_t>(((row - 1) * kScreenCols + col - 1) * 2 + 1)]);
}

SimConsole::SimConsole(const SimClock& clock, SimTranscript& transcript)
    : clock_(clock), transcript_(transcript) {
  // Screen and last look start out equal, so the first Look keeps only what the program has drawn.
  memcpy(screen_, seen_.Cells().data(), kScreenBytes);
}

// Keeps only the rows that differ, and nothing when none do. Several changes between two looks
// merge into one, stamped with the time of the look.
void SimConsole::Look() {
  constexpr size_t kRowBytes = kScreenCols * 2;
  const char* now = reinterpret_cast<const char*>(screen_);
  Change change{clock_.NowMicros(), {}};
  for (int row = 1; row <= kScreenRows; ++row) {
    const size_t at = (row - 1) * kRowBytes;
    if (seen_.Cells().compare(at, kRowBytes, now + at, kRowBytes) == 0) continue;
    change.rows.emplace_back(row, std::string(now + at, kRowBytes));
    seen_.Cells().replace(at, kRowBytes, now + at, kRowBytes);
  }
  if (!change.rows.empty()) changes_.push_back(std::move(change));
}

void SimConsole::ForEachScreenShown(
    const std::function<void(int64_t at_us, const ScreenPage& page)>& shown) const {
  constexpr size_t kRowBytes = kScreenCols * 2;
  // Starts blank like seen_, so applying the changes in order rebuilds each screen. The same page
  // is reused, so shown must copy what it wants to keep.
  ScreenPage page;
  for (const Change& change : changes_) {
    for (const auto& [row, cells] : change.rows)
      page.Cells().replace(static_cast<size_t>(row - 1) * kRowBytes, kRowBytes, cells);
    shown(change.at_us, page);
  }
}

void SimConsole::Present() {
  Look();
  ++present_count_;
}

void SimConsole::SetCursorVisible(bool visible) {
  cursor_visible_ = visible;
  transcript_.Record(visible ? "cursor on" : "cursor off");
}

void SimConsole::SetCursorPosition(int row, int col) {
  cursor_row_ = row;
  cursor_col_ = col;
}

int SimConsole::ReadKey() {
  // Looks before taking the key, so the screen that the key answers is kept even if the program
  // never presented it.
  Look();
  Advance(clock_.NowMicros());
  if (keys_ready_.empty()) return -1;
  int k = keys_ready_.front();
  keys_ready_.pop_front();
  return k;
}

int64_t SimConsole::ConsoleWriteSome(const std::string& text) {
  if (console_stopped_) return 0;
  console_ += text;
  return static_cast<int64_t>(text.size());
}

void SimConsole::Advance(int64_t now_us) {
  // A snapshot is taken at the first step at or after its time: one set for 500 is taken at 2000
  // if time jumps there from 400.
  while (!snapshot_times_.empty() && *snapshot_times_.begin() <= now_us) {
    snapshots_.emplace_back(reinterpret_cast<const char*>(screen_), kScreenBytes);
    snapshot_times_.erase(snapshot_times_.begin());
  }
  while (!keys_.empty() && keys_.begin()->first <= now_us) {
    keys_ready_.push_back(keys_.begin()->second);
    keys_.erase(keys_.begin());
  }
}

// Snapshot times are left out, so asking for a snapshot does not change how a wait steps.
int64_t SimConsole::NextEventMicros(int64_t) { return keys_.empty() ? kNever : keys_.begin()->first; }

void SimLine::Advance(int64_t now_us) {
  if (peer_ == nullptr || Vanished()) return;
  std::string bytes = peer_->Transmit(now_us);
  // A closed port receives nothing: what the peer sends then is lost.
  if (serial_open_)
    for (char c : bytes) serial_in_.push_back(static_cast<uint8_t>(c));
}

int64_t SimLine::NextEventMicros(int64_t now_us) {
  int64_t next = kNever;
  if (peer_ != nullptr) next = peer_->NextEventMicros(now_us);
  // Stops a wait at the moment the device vanishes, when SerialGone begins to report kWakeSerial.
  // Once past, it is left out, or it would hold every later step to one microsecond.
  if (serial_open_ && !Vanished()) next = std::min(next, vanish_at_us_);
  return next;
}

// The attempt is recorded even when it fails, and a held port gives EBUSY before a missing peer is
// considered.
int SimLine::SerialOpen(int port, int32_t baud) {
  serial_in_.clear();
  transcript_.Record("open COM" + std::to_string(port) + " " + std::to_string(baud));
  if (port_held_) return EBUSY;
  if (peer_ == nullptr || Vanished()) return ENOENT;
  serial_open_ = true;
  dtr_ = true;
  const int64_t now = clock_.NowMicros();
  peer_->PortOpened(now);
  peer_->SetDTR(true, now);
  // The open empties the receive buffer: what the peer had sent before is gone.
  peer_->Transmit(now);
  return 0;
}

void SimLine::SerialClose() {
  transcript_.Record("close");
  if (!serial_open_) return;
  serial_open_ = false;
  serial_in_.clear();
  if (peer_ != nullptr) peer_->PortClosed(clock_.NowMicros());
}

void SimLine::SerialWrite(const std::string& bytes) {
  transcript_.Record("send " + Printable(bytes));
  if (!serial_open_) return;
  serial_sent_ += bytes;
  if (peer_ != nullptr) peer_->Receive(bytes, clock_.NowMicros());
}

int SimLine::SerialRead() {
  Pull();
  // Bytes are queued unsigned, so a received 0xFF comes back as 255 and cannot be taken for the -1
  // of an empty queue.
  if (serial_in_.empty()) return -1;
  int c = serial_in_.front();
  serial_in_.pop_front();
  return c;
}

void SimLine::SerialFlushInput() {
  // Pulls first, so bytes due by now are dropped too instead of turning up at the next read.
  Pull();
  serial_in_.clear();
  transcript_.Record("flush");
}

void SimLine::SerialSetDTR(bool up) {
  transcript_.Record(up ? "dtr 1" : "dtr 0");
  if (!serial_open_) return;
  dtr_ = up;
  if (peer_ != nullptr) peer_->SetDTR(up, clock_.NowMicros());
}

// The line counts as already set up: the peer hears neither PortOpened nor SetDTR, and waiting
// input is kept. The descriptor is only recorded.
int SimLine::SerialAdopt(int fd) {
  transcript_.Record("adopt " + std::to_string(fd));
  if (peer_ == nullptr) return EBADF;
  serial_open_ = true;
  return 0;
}

// Gives 0 when the port is open but nothing waits, and a negative errno value when it is closed.
int64_t SimLine::SerialReadSome(void* buffer, int64_t size) {
  Pull();
  if (!serial_open_) return -EBADF;
  int64_t n = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (n < size && !serial_in_.empty()) {
    out[n++] = serial_in_.front();
    serial_in_.pop_front();
  }
  return n;
}

int64_t SimLine::SerialWriteSome(const void* data, int64_t size) {
  // Checked before SerialWrite, which would record a send even on a closed port.
  if (!serial_open_) return -EBADF;
  SerialWrite(std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
  return size;
}

// The peer always takes what is written: the wait is for bytes to come.
int SimLine::SerialWaitLine(int64_t deadline_us, bool) { return clock_.WaitUntil(deadline_us); }

SimHost::SimHost() : Host{&clock_, &console_, &line_, &own_files_, &processes_, &speaker_} {
  // Sources advance in the order watched, so at each step the console takes its snapshots and keys
  // before the line asks the peer for bytes.
  clock_.Watch(&console_);
  clock_.Watch(&line_);
  // Whatever the world sees the program do, it sees the screen as it is then.
  transcript_.SetWatcher([this] { console_.Look(); });
}

bool SimProcesses::GetEnv(const std::string& name, std::string* value) {
  auto it = env_.find(name);
  if (it == env_.end()) return false;
  *value = it->second;
  return true;
}

RunResult SimProcesses::RunProgram(const std::string& exe, const std::vector<std::string>& args) {
  std::string line = "run " + exe;
  for (const std::string& a : args) line += " " + a;
  // What crosses is seen, never the secret itself.
  if (!child_secret_.empty()) line += " (" + std::string(kPasswordFdVariable) + ": a pipe)";
  // Recorded before the runner starts, so the screen is kept as it stood when the program was
  // called. Arguments are joined by spaces without quotes.
  transcript_.Record(line);
  if (runner_) return runner_(exe, args);
  RunResult ok;
  ok.exit_status = 0;
  return ok;
}

// Changes the same table GetEnv reads, so the program sees the change itself. An empty value
// removes the name, whereas SetEnv stores it.
void SimProcesses::SetChildEnv(const std::string& name, const std::string& value) {
  if (value.empty()) env_.erase(name);
  else env_[name] = value;
}

int SimProcesses::ReadInherited(int fd, std::string* text) {
  auto it = inherited_.find(fd);
  if (it == inherited_.end()) return EBADF;
  *text = it->second;
  inherited_.erase(it);  // read and closed
  return 0;
}

void SimProcesses::Exit(int status) {
  transcript_.Record("exit " + std::to_string(status));
  // As an exception this unwinds the program's stack, so destructors run on the way to the test
  // that catches it.
  throw Exited{status};
}

// Takes no simulated time: the clock stands where it was when the sweep returns.
void SimSpeaker::SpeakerSweep(int from_hz, int to_hz) {
  sweeps_.emplace_back(from_hz, to_hz);
  transcript_.Record("sweep " + std::to_string(from_hz) + " " + std::to_string(to_hz));
}

}  // namespace vorn
