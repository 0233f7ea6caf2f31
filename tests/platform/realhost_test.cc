#include "platform/realhost.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/ptypair.h"
#include "platform/simhost.h"
#include "testing/ownlockdir.h"

namespace vorn {
namespace {

// Every port these tests open is locked in a directory of their own.
const test::OwnLockDir own_lock_dir;

// The host's clock counts microseconds, so 200 * kMs is 200000, a fifth of a second.
constexpr int64_t kMs = 1000;

// Counts all threads of the process, so the helper threads are included. A wait that span for 200
// ms would add about 200000, ten times the 20000 the tests allow.
int64_t CpuMicros() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The thread is detached and nobody waits for it, so a descriptor passed as arg must stay open
// until the delay is over. A plain function pointer takes no captures, hence the separate
// argument.
void After(int ms, void (*what)(int), int arg) {
  std::thread([=] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    what(arg);
  }).detach();
}

// A real host started as vornhost: on the terminal of standard input and
// output, or without a screen under VORN_DISPLAY=none.
struct StartedHost {
  // Members are initialised in the order they are declared: the name, then the argv that points at
  // it, then the host that receives argv. Reordering them would hand over pointers not yet set.
  char name[9] = "vornhost";
  char* argv[2] = {name, nullptr};
  RealHost host{1, argv};
  StartedHost() { host.Start(); }
};

// Must be constructed before the host it is meant for, and removes the variable at the end rather
// than putting an earlier value back.
struct NoDisplay {
  NoDisplay() { ::setenv("VORN_DISPLAY", "none", 1); }
  ~NoDisplay() { ::unsetenv("VORN_DISPLAY"); }
};

class HeadlessHost : public ::testing::Test {
 protected:
  NoDisplay no_display_;  // before the host starts
  StartedHost started_;
  RealHost& host_ = started_.host;
};

TEST_F(HeadlessHost, TheWaitSleepsUntilTheDeadlineWithoutSpinning) {
  int64_t start = host_.clock->MonotonicMicros();
  int64_t cpu = CpuMicros();
  int reasons = host_.clock->WaitUntil(start + 200 * kMs);
  int64_t waited = host_.clock->MonotonicMicros() - start;
  EXPECT_EQ(reasons, kWakeDeadline);
  EXPECT_GE(waited, 200 * kMs);
  // The upper limit leaves another 200 ms for a busy machine; the lower one allows no early
  // return.
  EXPECT_LT(waited, 400 * kMs);
  EXPECT_LT(CpuMicros() - cpu, 20 * kMs);
  // A deadline already past returns at once.
  EXPECT_EQ(host_.clock->WaitUntil(host_.clock->MonotonicMicros() - 1), kWakeDeadline);
}

// The far side of a serial port: a pseudo-terminal whose slave is COM 8.
class HostWithPort : public HeadlessHost {
 protected:
  // The host is already running here, as the base fixture's members start it. VORN_COM8 therefore
  // only has to be set before SerialOpen.
  void SetUp() override {
    ASSERT_TRUE(line_.ok());
    line_.MakeSlaveRaw();
    ::setenv("VORN_COM8", line_.SlaveName().c_str(), 1);
    ASSERT_EQ(host_.line->SerialOpen(8, 38400), 0);
  }
  // Runs before line_ is destroyed, so the port is closed while its pseudo-terminal still exists.
  void TearDown() override {
    host_.line->SerialClose();
    ::unsetenv("VORN_COM8");
  }
  test::PtyPair line_;
};

TEST_F(HostWithPort, AByteOnTheLineEndsTheWaitAtOnce) {
  int master = line_.master();
  After(50, [](int fd) { (void)!::write(fd, "R", 1); }, master);
  int64_t start = host_.clock->MonotonicMicros();
  int reasons = host_.clock->WaitUntil(start + 5000 * kMs);
  // Compared whole, not as a bit, so a deadline or key reported along with the byte would fail
  // too.
  EXPECT_EQ(reasons, kWakeSerial);
  EXPECT_LT(host_.clock->MonotonicMicros() - start, 1000 * kMs);
  EXPECT_EQ(host_.line->SerialRead(), 'R');
  // A byte already waiting: no wait at all.
  (void)!::write(master, "IN", 2);
  // Gives the two bytes time to cross to the slave, so that the wait starts with them already
  // there.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(host_.clock->WaitUntil(host_.clock->MonotonicMicros() + 5000 * kMs), kWakeSerial);
}

// The transfer program on a port opened by name reads in bulk: its wait
// leaves the bytes on the line for it.
TEST_F(HostWithPort, TheBulkWaitLeavesTheBytesForTheBulkRead) {
  (void)!::write(line_.master(), "DATA", 4);
  EXPECT_EQ(host_.line->SerialWaitLine(host_.clock->MonotonicMicros() + 2000 * kMs, false), kWakeSerial);
  char buf[8];
  EXPECT_EQ(host_.line->SerialReadSome(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "DATA");
}

TEST_F(HostWithPort, ALineThatHungUpIsGoneAndDoesNotMakeTheWaitSpin) {
  EXPECT_FALSE(host_.line->SerialGone());
  line_.HangUp();
  // The first wait tells of it, as the device went away...
  EXPECT_EQ(host_.clock->WaitUntil(host_.clock->MonotonicMicros() + 2000 * kMs) & kWakeSerial, kWakeSerial);
  EXPECT_TRUE(host_.line->SerialGone());
  // ...and the next one does not wake on it again.
  int64_t start = host_.clock->MonotonicMicros();
  // poll reports a hung-up descriptor as ready every time, so a wait that went on watching the
  // line would return at once or loop until the deadline.
  int64_t cpu = CpuMicros();
  int reasons = host_.clock->WaitUntil(start + 200 * kMs);
  EXPECT_EQ(reasons & kWakeDeadline, kWakeDeadline);
  EXPECT_GE(host_.clock->MonotonicMicros() - start, 200 * kMs);
  EXPECT_LT(CpuMicros() - cpu, 20 * kMs);
}

// In a child of its own, since a signal stays pending for the rest of the run.
// Ends with 0 when the wait ended at once on the signal and it stayed pending.
[[noreturn]] void WaitForSignal(int sig) {
  ::setenv("VORN_DISPLAY", "none", 1);
  StartedHost started;
  RealHost& host = started.host;
  After(50, [](int s) { ::kill(::getpid(), s); }, sig);
  int64_t start = host.clock->MonotonicMicros();
  int reasons = host.clock->WaitUntil(start + 5000 * kMs);
  bool prompt = host.clock->MonotonicMicros() - start < 2000 * kMs;
  bool pending = host.clock->PendingSignal() == sig;
  // No second signal is sent: the wait must end because the first is still pending, well before
  // its five-second deadline.
  bool again = (host.clock->WaitUntil(host.clock->MonotonicMicros() + 5000 * kMs) & kWakeSignal) != 0;
  // std::exit does not destroy local objects, so the host's destructor plays no part in the
  // result.
  std::exit(reasons == kWakeSignal && prompt && pending && again ? 0 : 1);
}

TEST(RealHostSignals, ATerminatingSignalEndsTheWaitAndStaysPending) {
  // This style runs the test binary afresh for each child instead of going on from a bare fork,
  // which matters in a process that has started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    EXPECT_EXIT(WaitForSignal(sig), ::testing::ExitedWithCode(0), "") << "signal " << sig;
}

// A serial line whose far end reads nothing until told: COM 9 on a raw
// pseudo-terminal without a reader.
struct StalledLine {
  int master = -1, slave = -1;
  StalledLine() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    ::setenv("VORN_COM9", ::ttyname(slave), 1);
  }
  ~StalledLine() {
    ::unsetenv("VORN_COM9");
    ::close(slave);
    ::close(master);
  }
  // Everything that comes, until nothing has come for a while.
  size_t Drain() {
    size_t got = 0;
    char buf[65536];
    for (;;) {
      struct pollfd p {master, POLLIN, 0};
      if (::poll(&p, 1, 300) != 1) return got;
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return got;
      got += static_cast<size_t>(n);
    }
  }
};

const std::string kMegabyte(1 << 20, 'x');

// A write that fills the line waits in the clock's wait for room and goes on
// as soon as the far end reads.
TEST(RealHostSerialWrite, AFullLineTakesTheRestAsSoonAsItIsRead) {
  NoDisplay no_display;
  StalledLine line;
  StartedHost started;
  ASSERT_EQ(started.host.line->SerialOpen(9, 115200), 0);
  size_t got = 0;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = line.Drain();
  });
  const auto before = std::chrono::steady_clock::now();
  started.host.line->SerialWrite(kMegabyte);
  const auto took = std::chrono::steady_clock::now() - before;
  reader.join();
  EXPECT_EQ(got, kMegabyte.size());
  EXPECT_LT(took, std::chrono::seconds(5));
  started.host.line->SerialClose();
}

// In a child of its own, since the signal stays pending. Ends with 0 when a
// write stalled on a line that reads nothing ended within 300 ms of SIGTERM.
[[noreturn]] void StallUntilSignal() {
  ::setenv("VORN_DISPLAY", "none", 1);
  StalledLine line;
  StartedHost started;
  if (started.host.line->SerialOpen(9, 115200) != 0) std::exit(2);
  After(200, [](int s) { ::kill(::getpid(), s); }, SIGTERM);
  const int64_t start = started.host.clock->MonotonicMicros();
  started.host.line->SerialWrite(kMegabyte);
  const int64_t took = started.host.clock->MonotonicMicros() - start;
  std::exit(took >= 200 * kMs && took < 500 * kMs ? 0 : 1);
}

TEST(RealHostSerialWrite, ASignalEndsAStalledWriteAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StallUntilSignal(), ::testing::ExitedWithCode(0), "");
}

// Standard input and output (and error) moved onto a pseudo-terminal for the
// length of a test, so the real host takes it as the user's terminal. Checks
// come after the scope: gtest's own output must reach the real stdout.
class StdioOnPty {
 public:
  // A negative error_fd sends standard error to the terminal too; otherwise it goes to that
  // descriptor, usually a pipe the test reads.
  StdioOnPty(const test::PtyPair& pty, int error_fd) {
    saved_in_ = ::dup(STDIN_FILENO);
    saved_out_ = ::dup(STDOUT_FILENO);
    saved_err_ = ::dup(STDERR_FILENO);
    const char* term = ::getenv("TERM");
    // Copied at once, because the setenv below may invalidate the pointer from getenv. The flag
    // beside it tells an unset TERM from an empty one.
    if (term != nullptr) saved_term_ = term;
    had_term_ = term != nullptr;
    ::setenv("TERM", "xterm", 1);
    ::unsetenv("VORN_DISPLAY");
    // Text still buffered belongs to the real output and would otherwise come out on the
    // pseudo-terminal after the switch.
    std::fflush(stdout);
    ::dup2(pty.slave(), STDIN_FILENO);
    ::dup2(pty.slave(), STDOUT_FILENO);
    ::dup2(error_fd >= 0 ? error_fd : pty.slave(), STDERR_FILENO);
  }
  ~StdioOnPty() {
    std::fflush(stdout);
    ::dup2(saved_in_, STDIN_FILENO);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    for (int fd : {saved_in_, saved_out_, saved_err_}) ::close(fd);
    if (had_term_) ::setenv("TERM", saved_term_.c_str(), 1);
    else ::unsetenv("TERM");
  }

 private:
  int saved_in_, saved_out_, saved_err_;
  bool had_term_ = false;
  std::string saved_term_;
};

TEST(RealHostTerminal, AKeyEndsTheWaitAndAKeyAlreadyTakenInCountsAsWaiting) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  int first = 0, key = -1, second = 0, ext = -1, third = 0, scan = -1;
  int64_t first_took = 0, third_took = 0;
  {
    // Declared before the host, so it is destroyed after it and the host never outlives its
    // terminal.
    StdioOnPty on(pty, -1);
    StartedHost started;
    RealHost& host = started.host;
    int master = pty.master();
    After(50, [](int fd) { (void)!::write(fd, "x", 1); }, master);
    int64_t start = host.clock->MonotonicMicros();
    first = host.clock->WaitUntil(start + 5000 * kMs);
    first_took = host.clock->MonotonicMicros() - start;
    key = host.console->ReadKey();
    pty.Type("\x1bOP");  // F1: 0 is read, 59 is held by the host
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    second = host.clock->WaitUntil(host.clock->MonotonicMicros() + 5000 * kMs);
    ext = host.console->ReadKey();
    start = host.clock->MonotonicMicros();
    // Nothing is left to read on the terminal, so polling the descriptor alone would sleep for
    // five seconds. The wait has to count the 59 the host holds, and return within 10 ms.
    third = host.clock->WaitUntil(start + 5000 * kMs);
    third_took = host.clock->MonotonicMicros() - start;
    scan = host.console->ReadKey();
    host.Stop();
  }
  EXPECT_EQ(first, kWakeKey);
  EXPECT_LT(first_took, 1000 * kMs);
  EXPECT_EQ(key, 'x');
  EXPECT_EQ(second, kWakeKey);
  EXPECT_EQ(ext, 0);
  EXPECT_EQ(third, kWakeKey);
  EXPECT_LT(third_took, 10 * kMs);
  EXPECT_EQ(scan, 59);
}

TEST(RealHostTerminal, ATerminalThatHungUpDoesNotMakeTheWaitSpin) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  int reasons = 0;
  int64_t waited = 0, cpu = 0;
  {
    StdioOnPty on(pty, -1);
    StartedHost started;
    RealHost& host = started.host;
    // The pseudo-terminal is not the controlling terminal of the test, so no SIGHUP comes and the
    // deadline is the only reason expected.
    pty.HangUp();
    int64_t start = host.clock->MonotonicMicros();
    int64_t cpu_start = CpuMicros();
    reasons = host.clock->WaitUntil(start + 200 * kMs);
    waited = host.clock->MonotonicMicros() - start;
    cpu = CpuMicros() - cpu_start;
    host.Stop();
  }
  EXPECT_EQ(reasons, kWakeDeadline);
  EXPECT_GE(waited, 200 * kMs);
  EXPECT_LT(cpu, 20 * kMs);
}

TEST(RealHostTerminal, AWindowChangeIsTakenInByTheWait) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // Both start at the opposite of what is expected, so a value that was never assigned fails the
  // test.
  bool clipped_before = true, clipped_after = false;
  {
    StdioOnPty on(pty, -1);
    StartedHost started;
    RealHost& host = started.host;
    clipped_before = host.console->ScreenClipped();
    pty.Resize(20, 60);
    ::raise(SIGWINCH);  // the kernel sends it only to the terminal's own programs
    // The new size is taken in during a wait, so ScreenClipped is asked only afterwards. 60 x 20
    // is below the 80 x 25 the screen needs.
    host.clock->WaitUntil(host.clock->MonotonicMicros() + 50 * kMs);
    clipped_after = host.console->ScreenClipped();
    host.Stop();
  }
  EXPECT_FALSE(clipped_before);
  EXPECT_TRUE(clipped_after);
}

// The notice is left to be read for two seconds of the console's clock
// (simulated here, from a fraction of a second), or until a signal comes.
TEST(RealHostTerminal, ASmallTerminalIsToldWithItsSizeBeforeDrawingAndAgainAtTheEnd) {
  struct Case {
    int64_t signal_at_us;  // 0: none
    int64_t drawn_at_us;
  } cases[] = {{0, 250 * kMs + 2000 * kMs}, {900 * kMs, 900 * kMs}};
  for (const Case& c : cases) {
    test::PtyPair pty(20, 60);
    ASSERT_TRUE(pty.ok());
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    bool clipped = false, shows_fatal_window = true;
    SimClock clock;
    clock.Spend(250 * kMs);
    if (c.signal_at_us != 0) clock.AddSignal(c.signal_at_us, SIGTERM);
    {
      StdioOnPty on(pty, err[1]);
      RealConsole console("vornhost", clock);
      console.Start();
      EXPECT_EQ(clock.NowMicros(), c.drawn_at_us);
      clipped = console.ScreenClipped();
      shows_fatal_window = console.ShowsUpTo(18, 61);
      console.Stop();
    }
    ::close(err[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(err[0]);
    EXPECT_TRUE(clipped);
    EXPECT_FALSE(shows_fatal_window);
    EXPECT_EQ(said,
              "vornhost: the terminal is 60 x 20; the screen needs 80 x 25 and is clipped to fit\n"
              "vornhost: the terminal was smaller than 80 x 25; the screen was clipped\n");
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Needs a pipe opened with O_NONBLOCK: an empty one then gives -1 and ends the loop while the host
// still holds the write end. Each call returns only what came since the last.
std::string DrainPipe(int fd) {
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  return said;
}

TEST(RealHostNotices, OnATerminalANoticeIsSaidOnceTheScreenIsGivenBack) {
  test::PtyPair pty(25, 80);
  ASSERT_TRUE(pty.ok());
  int err[2];
  ASSERT_EQ(::pipe2(err, O_NONBLOCK), 0);
  std::string while_running, after;
  {
    StdioOnPty on(pty, err[1]);
    StartedHost started;
    started.host.console->Notice("the working directory lies outside drive C:");
    // Drained before Stop, to tell what was written over the live screen from what was said after
    // it.
    while_running = DrainPipe(err[0]);
    started.host.Stop();
    started.host.Stop();
    after = DrainPipe(err[0]);
  }
  ::close(err[1]);
  ::close(err[0]);
  EXPECT_EQ(while_running, "");  // nothing written over the screen
  EXPECT_EQ(after, "vornhost: the working directory lies outside drive C:\n");
}

// Two seconds of the console's clock (simulated here, from a fraction of a
// second), or until a signal comes; what was said then is not said again at
// the end, only what came later.
TEST(RealHostNotices, ShownNowTheScreenStepsAsideForTwoSecondsAndTheyAreSaidOnlyThen) {
  struct Case {
    int64_t signal_at_us;  // 0: none
    int64_t back_at_us;
  } cases[] = {{0, 600 * kMs + 2000 * kMs}, {1700 * kMs, 1700 * kMs}};
  for (const Case& c : cases) {
    test::PtyPair pty(25, 80);
    ASSERT_TRUE(pty.ok());
    int err[2];
    ASSERT_EQ(::pipe2(err, O_NONBLOCK), 0);
    std::string shown, again, after;
    SimClock clock;
    if (c.signal_at_us != 0) clock.AddSignal(c.signal_at_us, SIGTERM);
    {
      StdioOnPty on(pty, err[1]);
      RealConsole console("vornhost", clock);
      console.Start();
      console.Notice("BAUD line \"BAUD 9600\": using 2400");
      clock.Spend(600 * kMs);
      console.ShowNoticesNow();
      EXPECT_EQ(clock.NowMicros(), c.back_at_us);
      shown = DrainPipe(err[0]);
      console.ShowNoticesNow();  // nothing new: no pause, nothing said
      EXPECT_EQ(clock.NowMicros(), c.back_at_us);
      again = DrainPipe(err[0]);
      console.Notice("a later one");  // said at the end
      console.Stop();
      after = DrainPipe(err[0]);
    }
    ::close(err[1]);
    ::close(err[0]);
    EXPECT_EQ(shown, "vornhost: BAUD line \"BAUD 9600\": using 2400\n");
    EXPECT_EQ(again, "");
    EXPECT_EQ(after, "vornhost: a later one\n");  // not the first a second time
  }
}

TEST(RealHostNotices, WithoutAScreenANoticeIsSaidAtOnceAndOnlyOnce) {
  int err[2];
  ASSERT_EQ(::pipe2(err, O_NONBLOCK), 0);
  // Standard error alone is moved here, since without a screen the host needs no terminal on the
  // other two.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(err[1], STDERR_FILENO);
  std::string at_once, after;
  {
    NoDisplay no_display;
    StartedHost started;
    started.host.console->Notice("Can't find configuration file");
    at_once = DrainPipe(err[0]);
    // The notice has already been said, so stopping must not repeat it as it does after a screen.
    started.host.Stop();
    after = DrainPipe(err[0]);
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(err[1]);
  ::close(err[0]);
  EXPECT_EQ(at_once, "vornhost: Can't find configuration file\n");
  EXPECT_EQ(after, "");
}

}  // namespace
}  // namespace vorn
