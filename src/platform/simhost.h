// The simulated host the tests run the programs on.
//
// Screen memory without a terminal, simulated time that moves only when the
// program waits (and then jumps to the next event: a key, a byte from the
// serial peer, a deadline), scripted keys, a peer on the serial port (the
// in-process virtual modem), a recording speaker and process runner, and real
// files. Everything it is asked to do is recorded with the simulated time, so
// a test can check a whole transcript; every screen the world could have seen
// is kept too.
//
// Each concern is its own simulated part (SimClock, SimConsole, SimLine,
// SimFiles, SimProcesses, SimSpeaker), all on one simulated time; SimHost
// puts them together and gives a test one place to set the scene and read
// what happened.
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
#include "platform/simfiles.h"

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
  explicit SimTranscript(const int64_t& now_us) : now_us_(now_us) {}
  // Called before each event is recorded: the moment the world sees the program act.
  void SetWatcher(std::function<void()> watcher) { watcher_ = std::move(watcher); }
  void Record(const std::string& what) {
    if (watcher_) watcher_();
    events_.push_back(Event{now_us_, what});
  }
  const std::vector<Event>& Events() const { return events_; }
  // The texts of the events that start with prefix, in order.
  std::vector<std::string> EventsStartingWith(const std::string& prefix) const;

 private:
  const int64_t& now_us_;
  std::function<void()> watcher_;
  std::vector<Event> events_;
};

// What the simulated wait watches besides its deadline and the signals.
class SimSource {
 public:
  virtual ~SimSource() = default;
  // Takes in what has come by now_us (keys that are due, bytes the peer sent).
  virtual void Advance(int64_t now_us) = 0;
  // The WakeReason bits this source can report; a wait that watches none of
  // them steps through its events all the same but does not end for them.
  virtual int Gives() const = 0;
  // The WakeReason bits that hold now.
  virtual int ReadyReasons() = 0;
  // When the source next has something; kNever when nothing will come.
  virtual int64_t NextEventMicros(int64_t now_us) = 0;
};

// Simulated time: it moves only when the program waits, sleeps or a test
// spends it, and then jumps to the next thing any source has.
class SimClock : public HostClock {
 public:
  SimClock();
  // Adds a source the waits watch; the caller keeps it.
  void Watch(SimSource* source) { sources_.push_back(source); }
  // The local time at simulated time 0.
  void SetStartTime(const LocalTime& t);
  void AddSignal(int64_t at_us, int signal) { signals_.emplace(at_us, signal); }
  void SetTimeLimit(int64_t limit_us) { time_limit_us_ = limit_us; }
  // Moves time forward, as if the program spent it (a child process).
  void Spend(int64_t us);
  const int64_t& NowMicros() const { return now_us_; }
  // When each wait and sleep returned: the program's wake-ups.
  const std::vector<int64_t>& Wakes() const { return wakes_; }

  int64_t MonotonicMicros() override { return now_us_; }
  LocalTime Now() override;
  int WaitFor(int64_t monotonic_deadline_us, int watched) override;
  int PendingSignal() override;
  void SleepUntil(int64_t monotonic_deadline_us) override;

 private:
  // Everything that has come by now: signals, the time limit, each source's.
  void Advance();
  int64_t NextEventMicros() const;
  int64_t now_us_ = 0;
  int64_t start_us_ = 0;  // the start time, microseconds since 1970 in local time
  int64_t time_limit_us_ = 24LL * 3600 * kMicrosPerSecond;
  std::multimap<int64_t, int> signals_;
  int signal_ = 0;
  std::vector<SimSource*> sources_;
  std::vector<int64_t> wakes_;
};

// A page of screen memory as a test reads it: kScreenBytes of character, attribute.
class ScreenPage {
 public:
  ScreenPage();  // blank, as the screen starts
  explicit ScreenPage(const uint8_t* cells) : cells_(reinterpret_cast<const char*>(cells), kScreenBytes) {}
  // The characters of row (1-based), columns from..to, as text.
  std::string RowText(int row, int from_col = 1, int to_col = kScreenCols) const;
  uint8_t AttrAt(int row, int col) const;
  const std::string& Cells() const { return cells_; }
  std::string& Cells() { return cells_; }

 private:
  std::string cells_;
};

// The simulated console: screen memory with no terminal, scripted keys, the
// console lines kept as text. It looks at the screen whenever the world could
// see it (at every Present, every key read, everything the transcript
// records) and keeps each change it finds, so a test can follow what stood
// where and when, also between two waits.
class SimConsole : public Console, public SimSource {
 public:
  SimConsole(const SimClock& clock, SimTranscript& transcript);

  void AddKey(int64_t at_us, int key) { keys_.emplace(at_us, key); }
  void SetKeyboard(bool present) { keyboard_ = present; }
  void SetTerminalSize(int rows, int cols) { rows_ = rows, cols_ = cols; }
  void SetConsoleStopped(bool stopped) { console_stopped_ = stopped; }
  void SnapshotAt(int64_t at_us) { snapshot_times_.insert(at_us); }

  // Compares the screen with what was last seen and keeps the rows that changed.
  void Look();
  // Calls shown for every screen the world saw, in order, with the time it
  // was first seen: the blank page is not among them.
  void ForEachScreenShown(const std::function<void(int64_t at_us, const ScreenPage& page)>& shown) const;
  const std::vector<std::string>& Snapshots() const { return snapshots_; }
  std::string RowText(int row, int from_col, int to_col) const {
    return ScreenPage(screen_).RowText(row, from_col, to_col);
  }
  uint8_t AttrAt(int row, int col) const { return ScreenPage(screen_).AttrAt(row, col); }
  bool CursorVisible() const { return cursor_visible_; }
  int CursorRow() const { return cursor_row_; }
  int CursorCol() const { return cursor_col_; }
  int PresentCount() const { return present_count_; }
  const std::string& ConsoleText() const { return console_; }

  uint8_t* Screen() override { return screen_; }
  void Present() override;
  void SetCursorVisible(bool visible) override;
  void SetCursorPosition(int row, int col) override;
  bool ScreenClipped() override { return false; }
  bool ShowsUpTo(int bottom, int right) override { return rows_ >= bottom && cols_ >= right; }
  bool HasKeyboard() override { return keyboard_; }
  int ReadKey() override;
  bool ConsoleIsTerminal() override { return false; }
  void ConsoleWrite(const std::string& text) override { console_ += text; }
  // A stopped console takes nothing without waiting.
  int64_t ConsoleWriteSome(const std::string& text) override;
  int ConsoleColumns() override { return cols_; }
  void Notice(const std::string& text) override { transcript_.Record("notice " + text); }
  void ShowNoticesNow() override {}

  void Advance(int64_t now_us) override;
  int Gives() const override { return kWakeKey; }
  int ReadyReasons() override { return keys_ready_.empty() ? 0 : kWakeKey; }
  int64_t NextEventMicros(int64_t now_us) override;

 private:
  // One look that found the screen changed: the rows (1-based) that differ
  // from the look before, each as its kScreenCols * 2 bytes.
  struct Change {
    int64_t at_us;
    std::vector<std::pair<int, std::string>> rows;
  };
  const SimClock& clock_;
  SimTranscript& transcript_;
  uint8_t screen_[kScreenBytes];
  ScreenPage seen_;
  std::vector<Change> changes_;
  bool cursor_visible_ = true;
  int cursor_row_ = 1, cursor_col_ = 1;
  int present_count_ = 0;
  std::multimap<int64_t, int> keys_;
  std::deque<int> keys_ready_;
  bool keyboard_ = true;
  int rows_ = kScreenRows, cols_ = kScreenCols;
  std::multiset<int64_t> snapshot_times_;
  std::vector<std::string> snapshots_;
  std::string console_;
  bool console_stopped_ = false;
};

// The simulated serial port with a peer on its far side.
class SimLine : public SerialLine, public SimSource {
 public:
  SimLine(SimClock& clock, SimTranscript& transcript) : clock_(clock), transcript_(transcript) {}
  void SetPeer(SerialPeer* peer) { peer_ = peer; }
  void SetPortHolder(int pid, const std::string& name) {
    port_held_ = true;
    holder_ = pid;
    holder_name_ = name;
  }
  void VanishAt(int64_t at_us) { vanish_at_us_ = at_us; }
  const std::string& SerialSent() const { return serial_sent_; }
  bool SerialIsOpen() const { return serial_open_; }
  bool Dtr() const { return dtr_; }

  int SerialOpen(int port, int32_t baud) override;
  int SerialHolder() override { return holder_; }
  std::string SerialHolderName() override { return holder_name_; }
  bool SerialGone() override { return serial_open_ && Vanished(); }
  void SerialClose() override;
  void SerialWrite(const std::string& bytes) override;
  int SerialRead() override;
  void SerialFlushInput() override;
  void SerialSetDTR(bool up) override;
  int SerialAdopt(int fd) override;
  // The peer has no flow control to set and no carrier to show.
  int SerialSetHardwareFlow(bool) override { return 0; }
  int64_t SerialReadSome(void* buffer, int64_t size) override;
  int64_t SerialWriteSome(const void* data, int64_t size) override;
  int SerialWaitLine(int64_t monotonic_deadline_us, bool want_write) override;
  int SerialCarrier() override { return -1; }

  void Advance(int64_t now_us) override;
  int Gives() const override { return kWakeSerial | kWakeWritable; }
  int ReadyReasons() override { return !serial_in_.empty() || SerialGone() ? kWakeSerial : 0; }
  int64_t NextEventMicros(int64_t now_us) override;

 private:
  bool Vanished() const { return clock_.NowMicros() >= vanish_at_us_; }
  void Pull() { Advance(clock_.NowMicros()); }
  SimClock& clock_;
  SimTranscript& transcript_;
  SerialPeer* peer_ = nullptr;
  bool serial_open_ = false;
  bool port_held_ = false;
  int holder_ = 0;
  std::string holder_name_;
  int64_t vanish_at_us_ = kNever;
  bool dtr_ = false;
  std::deque<uint8_t> serial_in_;
  std::string serial_sent_;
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
  void SetChildSecret(const std::string& text) override { child_secret_ = text; }
  int ReadInherited(int fd, std::string* text) override;
  [[noreturn]] void Exit(int status) override;
  // What the program runs next would read on its inherited pipe.
  const std::string& ChildSecret() const { return child_secret_; }
  // A descriptor this process inherited, with what is to be read on it.
  void SetInherited(int fd, const std::string& text) { inherited_[fd] = text; }

 private:
  SimTranscript& transcript_;
  std::string child_secret_;
  std::map<int, std::string> inherited_;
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
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // --- Setting the scene
  // The local time at simulated time 0 (default Wednesday 2026-12-23 10:00:00).
  void SetStartTime(const LocalTime& t) { clock_.SetStartTime(t); }
  void AddKey(int64_t at_us, int key) { console_.AddKey(at_us, key); }
  void AddKeys(int64_t at_us, const std::vector<int>& keys) {
    for (int k : keys) console_.AddKey(at_us, k);
  }
  void AddSignal(int64_t at_us, int signal) { clock_.AddSignal(at_us, signal); }
  // After this much simulated time the host reports SIGTERM, so a test whose
  // program would wait for ever still ends (default one simulated day).
  void SetTimeLimit(int64_t limit_us) { clock_.SetTimeLimit(limit_us); }
  void SetPeer(SerialPeer* peer) { line_.SetPeer(peer); }
  // Another program holds the serial port (pid 0: one that is not known,
  // name empty: its name is not known): SerialOpen gives EBUSY.
  void SetPortHolder(int pid, const std::string& name = "") { line_.SetPortHolder(pid, name); }
  // At at_us the serial device goes away: the open port reads nothing more
  // and is gone, and opening it again fails.
  void VanishAt(int64_t at_us) { line_.VanishAt(at_us); }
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
  // Moves simulated time forward, as if the program spent it (a child process).
  void Spend(int64_t us) { clock_.Spend(us); }
  // Keeps a copy of screen memory as the program left it when simulated time
  // first reaches at_us (the program is waiting then, so nothing moves).
  void SnapshotAt(int64_t at_us) { console_.SnapshotAt(at_us); }
  // A headless run: no key will ever come.
  void SetKeyboard(bool present) { console_.SetKeyboard(present); }
  // A terminal of this size (the page's by default).
  void SetTerminalSize(int rows, int cols) { console_.SetTerminalSize(rows, cols); }
  void SetConsoleStopped(bool stopped) { console_.SetConsoleStopped(stopped); }

  // --- Reading the transcript
  int64_t NowMicros() const { return clock_.NowMicros(); }
  // When each wait and sleep of the program returned.
  const std::vector<int64_t>& Wakes() const { return clock_.Wakes(); }
  const std::vector<Event>& Events() const { return transcript_.Events(); }
  // The texts of the events that start with prefix, in order.
  std::vector<std::string> EventsStartingWith(const std::string& prefix) const {
    return transcript_.EventsStartingWith(prefix);
  }
  // Every screen the world saw, in order, with the time it was first seen.
  void ForEachScreenShown(const std::function<void(int64_t at_us, const ScreenPage& page)>& shown) const {
    console_.ForEachScreenShown(shown);
  }
  // The copies of SnapshotAt, in time order: kScreenBytes of character, attribute.
  const std::vector<std::string>& Snapshots() const { return console_.Snapshots(); }
  // Every byte the program wrote to the serial port, in order.
  const std::string& SerialSent() const { return line_.SerialSent(); }
  std::vector<std::pair<int, int>> Sweeps() const { return speaker_.Sweeps(); }
  bool CursorVisible() const { return console_.CursorVisible(); }
  int CursorRow() const { return console_.CursorRow(); }
  int CursorCol() const { return console_.CursorCol(); }
  bool SerialIsOpen() const { return line_.SerialIsOpen(); }
  bool Dtr() const { return line_.Dtr(); }
  int PresentCount() const { return console_.PresentCount(); }
  // Everything written to the console (the transfer program's lines).
  const std::string& ConsoleText() const { return console_.ConsoleText(); }
  // The characters of screen row (1-based), columns from..to, as text.
  std::string RowText(int row, int from_col = 1, int to_col = kScreenCols) const {
    return console_.RowText(row, from_col, to_col);
  }
  uint8_t AttrAt(int row, int col) const { return console_.AttrAt(row, col); }

 private:
  SimClock clock_;
  SimTranscript transcript_{clock_.NowMicros()};
  SimConsole console_{clock_, transcript_};
  SimLine line_{clock_, transcript_};
  SimFiles own_files_;
  SimFiles* sim_files_ = &own_files_;
  SimProcesses processes_{transcript_};
  SimSpeaker speaker_{transcript_};
};

}  // namespace vorn
