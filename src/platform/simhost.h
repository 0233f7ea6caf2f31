// The simulated host the tests run the programs on.
//
// Screen memory without a terminal, simulated time that moves only when the
// program waits (and then jumps to the next event: a key, a byte from the
// serial peer, a deadline), scripted keys, a peer on the serial port (the
// in-process virtual modem), a recording speaker and process runner, and real
// files. Everything it is asked to do is recorded with the simulated time, so
// a test can check a whole transcript.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/posixfiles.h"

namespace vorn {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// Whatever sits on the far side of the simulated serial port. All times are
// the simulated host's monotonic microseconds.
class SerialPeer {
 public:
  virtual ~SerialPeer() = default;
  virtual void PortOpened(int64_t now_us) { (void)now_us; }
  virtual void PortClosed(int64_t now_us) { (void)now_us; }
  virtual void SetDTR(bool up, int64_t now_us) { (void)up, (void)now_us; }
  // Bytes the program wrote to the port.
  virtual void Receive(const std::string& bytes, int64_t now_us) = 0;
  // Bytes that have reached the program's side of the port by now.
  virtual std::string Transmit(int64_t now_us) = 0;
  // When the peer next has something to do or to send; kNever when nothing.
  virtual int64_t NextEventMicros(int64_t now_us) = 0;
};

// Everything the simulated parts were asked to do, each with the simulated time.
class SimTranscript {
 public:
  // One thing the program did, at a simulated time.
  struct Event {
    int64_t at_us;
    std::string what;  // "open COM2 38400", "send ATA\r\n", "dtr 0", "sweep 7500 50", ...
  };
  explicit SimTranscript(std::function<int64_t()> now) : now_(std::move(now)) {}
  // Called before each event is recorded: the moment the world sees the program act.
  void SetWatcher(std::function<void()> watcher) { watcher_ = std::move(watcher); }
  void Record(const std::string& what) {
    if (watcher_) watcher_();
    events_.push_back(Event{now_(), what});
  }
  const std::vector<Event>& Events() const { return events_; }
  // The texts of the events that start with prefix, in order.
  std::vector<std::string> EventsStartingWith(const std::string& prefix) const;

 private:
  std::function<int64_t()> now_;
  std::function<void()> watcher_;
  std::vector<Event> events_;
};

// The simulated process: its environment, working directory, path and
// arguments as a test sets them; outside programs run by a test's runner.
class SimProcesses : public Processes {
 public:
  // Thrown by Exit, so a test sees the end of the program without losing its process.
  struct Exited {
    int status;
  };
  using Runner = std::function<RunResult(const std::string& exe, const std::vector<std::string>& args)>;
  explicit SimProcesses(SimTranscript& transcript) : transcript_(transcript) {}

  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  void UnsetEnv(const std::string& name) { env_.erase(name); }
  void SetWorkingDirectory(const std::string& dir) { cwd_ = dir; }
  void SetExecutablePath(const std::string& path) { exe_ = path; }
  void SetArguments(const std::vector<std::string>& args) { args_ = args; }
  // What running an outside program does; by default it exits 0 at once.
  void SetRunner(Runner runner) { runner_ = std::move(runner); }

  bool GetEnv(const std::string& name, std::string* value) override;
  std::string WorkingDirectory() override { return cwd_; }
  std::string ExecutablePath() override { return exe_; }
  std::vector<std::string> Arguments() override { return args_; }
  RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args) override;
  void SetChildEnv(const std::string& name, const std::string& value) override;
  [[noreturn]] void Exit(int status) override;

 private:
  SimTranscript& transcript_;
  std::map<std::string, std::string> env_;
  std::string cwd_ = "/";
  std::string exe_ = "/usr/local/bin/vorn";
  std::vector<std::string> args_;
  Runner runner_;
};

// A speaker that records its sweeps.
class SimSpeaker : public Speaker {
 public:
  explicit SimSpeaker(SimTranscript& transcript) : transcript_(transcript) {}
  void SpeakerSweep(int from_hz, int to_hz) override;
  const std::vector<std::pair<int, int>>& Sweeps() const { return sweeps_; }

 private:
  SimTranscript& transcript_;
  std::vector<std::pair<int, int>> sweeps_;
};

class SimHost : public Host {
 public:
  using Event = SimTranscript::Event;
  using Exited = SimProcesses::Exited;
  using Runner = SimProcesses::Runner;
  SimHost();

  // --- Setting the scene
  // The local time at simulated time 0 (default Wednesday 2026-12-23 10:00:00).
  void SetStartTime(const LocalTime& t);
  void AddKey(int64_t at_us, int key);
  void AddKeys(int64_t at_us, const std::vector<int>& keys);
  void AddSignal(int64_t at_us, int signal);
  // After this much simulated time the host reports SIGTERM, so a test whose
  // program would wait for ever still ends (default one simulated day).
  void SetTimeLimit(int64_t limit_us) { time_limit_us_ = limit_us; }
  void SetPeer(SerialPeer* peer) { peer_ = peer; }
  // Another program holds the serial port (pid 0: one that is not known):
  // SerialOpen gives EBUSY.
  void SetPortHolder(int pid) {
    port_held_ = true;
    holder_ = pid;
  }
  // At at_us the serial device goes away: the open port reads nothing more
  // and is gone, and opening it again fails.
  void VanishAt(int64_t at_us) { vanish_at_us_ = at_us; }
  void SetEnv(const std::string& name, const std::string& value) { processes_.SetEnv(name, value); }
  void UnsetEnv(const std::string& name) { processes_.UnsetEnv(name); }
  void SetWorkingDirectory(const std::string& dir) { processes_.SetWorkingDirectory(dir); }
  void SetExecutablePath(const std::string& path) { processes_.SetExecutablePath(path); }
  void SetArguments(const std::vector<std::string>& args) { processes_.SetArguments(args); }
  // Overrides for the file system below a host directory.
  void SetFreeBytes(const std::string& dir, int64_t bytes) { sim_files_->SetFreeBytes(dir, bytes); }
  void SetMemoryFileSystem(const std::string& dir, bool yes) { sim_files_->SetMemoryFileSystem(dir, yes); }
  void SetAllowsExecution(const std::string& dir, bool yes) { sim_files_->SetAllowsExecution(dir, yes); }
  // Files of the test's own (one that counts or fails reads and writes), used
  // from now on in place of the host's; the caller keeps ownership.
  void UseFiles(SimFiles* files) {
    sim_files_ = files;
    this->files = files;
  }
  // What running an outside program does; by default it exits 0 at once.
  void SetRunner(Runner runner) { processes_.SetRunner(std::move(runner)); }
  void WatchTranscript(std::function<void()> watcher) { transcript_.SetWatcher(std::move(watcher)); }
  // Moves simulated time forward, as if the program spent it (a child process).
  void Spend(int64_t us);
  // Keeps a copy of screen memory as the program left it when simulated time
  // first reaches at_us (the program is waiting then, so nothing moves).
  void SnapshotAt(int64_t at_us) { snapshot_times_.insert(at_us); }

  // --- Reading the transcript
  int64_t NowMicros() const { return now_us_; }
  const std::vector<Event>& Events() const { return transcript_.Events(); }
  // The texts of the events that start with prefix, in order.
  std::vector<std::string> EventsStartingWith(const std::string& prefix) const {
    return transcript_.EventsStartingWith(prefix);
  }
  // The copies of SnapshotAt, in time order: kScreenBytes of character, attribute.
  const std::vector<std::string>& Snapshots() const { return snapshots_; }
  // Every byte the program wrote to the serial port, in order.
  const std::string& SerialSent() const { return serial_sent_; }
  std::vector<std::pair<int, int>> Sweeps() const { return speaker_.Sweeps(); }
  bool CursorVisible() const { return cursor_visible_; }
  int CursorRow() const { return cursor_row_; }
  int CursorCol() const { return cursor_col_; }
  bool SerialIsOpen() const { return serial_open_; }
  bool Dtr() const { return dtr_; }
  int PresentCount() const { return present_count_; }
  // Everything written to the console (the transfer program's lines).
  const std::string& ConsoleText() const { return console_; }
  // The characters of screen row (1-based), columns from..to, as text.
  std::string RowText(int row, int from_col = 1, int to_col = kScreenCols) const;
  uint8_t AttrAt(int row, int col) const;

  // --- Host
  int64_t MonotonicMicros() override { return now_us_; }
  LocalTime Now() override;
  int WaitUntil(int64_t monotonic_deadline_us) override;
  int PendingSignal() override;
  void SleepUntil(int64_t monotonic_deadline_us) override;
  uint8_t* Screen() override { return screen_; }
  void Present() override { ++present_count_; }
  void SetCursorVisible(bool visible) override;
  void SetCursorPosition(int row, int col) override;
  bool ScreenClipped() override { return false; }
  int ReadKey() override;
  bool HasKeyboard() override { return keyboard_; }
  // A headless run: no key will ever come.
  void SetKeyboard(bool present) { keyboard_ = present; }
  // A terminal of this size (the page's by default).
  void SetTerminalSize(int rows, int cols) { rows_ = rows, cols_ = cols; }
  bool ShowsUpTo(int bottom, int right) override { return rows_ >= bottom && cols_ >= right; }
  int SerialOpen(int port, int32_t baud) override;
  int SerialHolder() override { return holder_; }
  bool SerialGone() override;
  void SerialClose() override;
  void SerialWrite(const std::string& bytes) override;
  int SerialRead() override;
  void SerialFlushInput() override;
  void SerialSetDTR(bool up) override;
  int SerialAdopt(int fd) override;
  int64_t SerialReadSome(void* buffer, int64_t size) override;
  int64_t SerialWriteSome(const void* data, int64_t size) override;
  void ConsoleWrite(const std::string& text) override { console_ += text; }
  // A stopped console takes nothing without waiting.
  int64_t ConsoleWriteSome(const std::string& text) override {
    if (console_stopped_) return 0;
    console_ += text;
    return static_cast<int64_t>(text.size());
  }
  void SetConsoleStopped(bool stopped) { console_stopped_ = stopped; }
  void Notice(const std::string& text) override { Record("notice " + text); }

 private:
  void Record(const std::string& what) { transcript_.Record(what); }
  // Takes what the peer has sent by now into the receive buffer.
  void PullFromPeer();
  int ReadyReasons();

  int64_t now_us_ = 0;
  int64_t start_us_ = 0;  // the start time, microseconds since 1970 in local time
  int64_t time_limit_us_ = 24LL * 3600 * kMicrosPerSecond;
  uint8_t screen_[kScreenBytes];
  bool cursor_visible_ = true;
  int cursor_row_ = 1, cursor_col_ = 1;
  int present_count_ = 0;
  std::multimap<int64_t, int> keys_;
  std::deque<int> keys_ready_;
  std::multimap<int64_t, int> signals_;
  int signal_ = 0;
  SerialPeer* peer_ = nullptr;
  bool serial_open_ = false;
  bool port_held_ = false;
  int holder_ = 0;
  int64_t vanish_at_us_ = kNever;
  bool Vanished() const { return now_us_ >= vanish_at_us_; }
  bool dtr_ = false;
  std::deque<uint8_t> serial_in_;
  std::string serial_sent_;
  SimTranscript transcript_{[this] { return now_us_; }};
  SimFiles own_files_;
  SimFiles* sim_files_ = &own_files_;
  SimProcesses processes_{transcript_};
  SimSpeaker speaker_{transcript_};
  bool keyboard_ = true;
  int rows_ = kScreenRows, cols_ = kScreenCols;
  std::multiset<int64_t> snapshot_times_;
  std::vector<std::string> snapshots_;
  std::string console_;
  bool console_stopped_ = false;
};

}  // namespace vorn
