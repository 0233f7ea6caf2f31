#include "platform/simhost.h"

#include <algorithm>
#include <csignal>
#include <cstring>


namespace vorn {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

}  // namespace

SimHost::SimHost() {
  files = &own_files_;
  processes = &processes_;
  speaker = &speaker_;
  for (int i = 0; i < kScreenBytes; i += 2) {
    screen_[i] = ' ';
    screen_[i + 1] = kPlainAttr;
  }
  SetStartTime(LocalTime{2026, 12, 23, 10, 0, 0, 0});
}

void SimHost::SetStartTime(const LocalTime& t) {
  const int64_t secs = DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 +
                       t.minute * 60 + t.second;
  start_us_ = secs * kMicrosPerSecond + t.micros;
}

LocalTime SimHost::Now() {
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

std::vector<std::string> SimTranscript::EventsStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const Event& e : events_)
    if (e.what.compare(0, prefix.size(), prefix) == 0) out.push_back(e.what);
  return out;
}

std::string SimHost::RowText(int row, int from_col, int to_col) const {
  std::string out;
  for (int col = from_col; col <= to_col; ++col)
    out += static_cast<char>(screen_[((row - 1) * kScreenCols + col - 1) * 2]);
  return out;
}

uint8_t SimHost::AttrAt(int row, int col) const {
  return screen_[((row - 1) * kScreenCols + col - 1) * 2 + 1];
}

void SimHost::AddKey(int64_t at_us, int key) { keys_.emplace(at_us, key); }

void SimHost::AddKeys(int64_t at_us, const std::vector<int>& keys) {
  for (int k : keys) keys_.emplace(at_us, k);
}

void SimHost::AddSignal(int64_t at_us, int signal) { signals_.emplace(at_us, signal); }

void SimHost::Spend(int64_t us) {
  now_us_ += us;
  PullFromPeer();
}

void SimHost::PullFromPeer() {
  while (!snapshot_times_.empty() && *snapshot_times_.begin() <= now_us_) {
    snapshots_.emplace_back(reinterpret_cast<const char*>(screen_), kScreenBytes);
    snapshot_times_.erase(snapshot_times_.begin());
  }
  while (!keys_.empty() && keys_.begin()->first <= now_us_) {
    keys_ready_.push_back(keys_.begin()->second);
    keys_.erase(keys_.begin());
  }
  while (!signals_.empty() && signals_.begin()->first <= now_us_) {
    if (signal_ == 0) signal_ = signals_.begin()->second;
    signals_.erase(signals_.begin());
  }
  if (signal_ == 0 && now_us_ >= time_limit_us_) signal_ = SIGTERM;
  if (peer_ == nullptr || Vanished()) return;
  std::string bytes = peer_->Transmit(now_us_);
  // A closed port receives nothing: what the peer sends then is lost.
  if (serial_open_)
    for (char c : bytes) serial_in_.push_back(static_cast<uint8_t>(c));
}

int SimHost::ReadyReasons() {
  int reasons = 0;
  if (!keys_ready_.empty()) reasons |= kWakeKey;
  if (!serial_in_.empty() || SerialGone()) reasons |= kWakeSerial;
  if (signal_ != 0) reasons |= kWakeSignal;
  return reasons;
}

int SimHost::WaitUntil(int64_t deadline_us) {
  PullFromPeer();
  for (;;) {
    int reasons = ReadyReasons();
    if (now_us_ >= deadline_us) reasons |= kWakeDeadline;
    if (reasons != 0) return reasons;
    int64_t next = deadline_us;
    if (!keys_.empty()) next = std::min(next, keys_.begin()->first);
    if (!signals_.empty()) next = std::min(next, signals_.begin()->first);
    next = std::min(next, time_limit_us_);
    if (peer_ != nullptr) next = std::min(next, peer_->NextEventMicros(now_us_));
    if (serial_open_ && !Vanished()) next = std::min(next, vanish_at_us_);
    // Time never stands still in a wait, so a peer that keeps reporting "now"
    // cannot hold the program in place.
    now_us_ = std::max(next, now_us_ + 1);
    PullFromPeer();
  }
}

void SimHost::SleepUntil(int64_t deadline_us) {
  PullFromPeer();
  while (now_us_ < deadline_us) {
    // The peer is stepped through its own events on the way, as in a wait.
    int64_t next = deadline_us;
    if (peer_ != nullptr) next = std::min(next, peer_->NextEventMicros(now_us_));
    now_us_ = std::min(deadline_us, std::max(next, now_us_ + 1));
    PullFromPeer();
  }
}

int SimHost::PendingSignal() {
  PullFromPeer();
  return signal_;
}

void SimHost::SetCursorVisible(bool visible) {
  cursor_visible_ = visible;
  Record(visible ? "cursor on" : "cursor off");
}

void SimHost::SetCursorPosition(int row, int col) {
  cursor_row_ = row;
  cursor_col_ = col;
}

int SimHost::ReadKey() {
  PullFromPeer();
  if (keys_ready_.empty()) return -1;
  int k = keys_ready_.front();
  keys_ready_.pop_front();
  return k;
}

int SimHost::SerialOpen(int port, int32_t baud) {
  serial_in_.clear();
  Record("open COM" + std::to_string(port) + " " + std::to_string(baud));
  if (port_held_) return EBUSY;
  if (peer_ == nullptr || Vanished()) return ENOENT;
  serial_open_ = true;
  dtr_ = true;
  peer_->PortOpened(now_us_);
  peer_->SetDTR(true, now_us_);
  // The open empties the receive buffer: what the peer had sent before is gone.
  peer_->Transmit(now_us_);
  return 0;
}

bool SimHost::SerialGone() { return serial_open_ && Vanished(); }

void SimHost::SerialClose() {
  Record("close");
  if (!serial_open_) return;
  serial_open_ = false;
  serial_in_.clear();
  if (peer_ != nullptr) peer_->PortClosed(now_us_);
}

void SimHost::SerialWrite(const std::string& bytes) {
  Record("send " + Printable(bytes));
  if (!serial_open_) return;
  serial_sent_ += bytes;
  if (peer_ != nullptr) peer_->Receive(bytes, now_us_);
}

int SimHost::SerialRead() {
  PullFromPeer();
  if (serial_in_.empty()) return -1;
  int c = serial_in_.front();
  serial_in_.pop_front();
  return c;
}

void SimHost::SerialFlushInput() {
  PullFromPeer();
  serial_in_.clear();
  Record("flush");
}

void SimHost::SerialSetDTR(bool up) {
  Record(up ? "dtr 1" : "dtr 0");
  if (!serial_open_) return;
  dtr_ = up;
  if (peer_ != nullptr) peer_->SetDTR(up, now_us_);
}

int SimHost::SerialAdopt(int fd) {
  Record("adopt " + std::to_string(fd));
  if (peer_ == nullptr) return EBADF;
  serial_open_ = true;
  return 0;
}

int64_t SimHost::SerialReadSome(void* buffer, int64_t size) {
  PullFromPeer();
  if (!serial_open_) return -EBADF;
  int64_t n = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (n < size && !serial_in_.empty()) {
    out[n++] = serial_in_.front();
    serial_in_.pop_front();
  }
  return n;
}

int64_t SimHost::SerialWriteSome(const void* data, int64_t size) {
  if (!serial_open_) return -EBADF;
  SerialWrite(std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
  return size;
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
  transcript_.Record(line);
  if (runner_) return runner_(exe, args);
  RunResult ok;
  ok.exit_status = 0;
  return ok;
}

void SimProcesses::SetChildEnv(const std::string& name, const std::string& value) {
  if (value.empty()) env_.erase(name);
  else env_[name] = value;
}

void SimProcesses::Exit(int status) {
  transcript_.Record("exit " + std::to_string(status));
  throw Exited{status};
}

void SimSpeaker::SpeakerSweep(int from_hz, int to_hz) {
  sweeps_.emplace_back(from_hz, to_hz);
  transcript_.Record("sweep " + std::to_string(from_hz) + " " + std::to_string(to_hz));
}

}  // namespace vorn
