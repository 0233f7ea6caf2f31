// The vornmodem tool itself: two lines on pseudo-terminals, driven by the
// test as a script would drive them, with no program behind either.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "keycases.h"
#include "modem/linekey.h"
#include "modem/tcpline.h"
#include "platform/portwrite.h"
#include "platform/serialport.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Tool() { return std::string(VORN_BIN_DIR) + "/vornmodem"; }

// Starts the tool with args; its output goes to out_fd when one is given;
// fd_limit > 0 is the most descriptors it may have open.
pid_t Spawn(const std::vector<std::string>& args, int out_fd = -1, rlim_t fd_limit = 0) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (out_fd >= 0) {
      ::dup2(out_fd, 1);
      ::dup2(out_fd, 2);
    }
    if (fd_limit > 0) {
      struct rlimit lim {fd_limit, fd_limit};
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    std::vector<char*> argv{const_cast<char*>("vornmodem")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(Tool().c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Runs the tool with args; the exit status, -1 when it did not end within ms.
int RunToEnd(const std::vector<std::string>& args, int ms, std::string* err = nullptr) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  pid_t pid = Spawn(args, pipefd[1]);
  ::close(pipefd[1]);
  std::string out;
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  for (;;) {
    char buf[1024];
    struct pollfd p {pipefd[0], POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      ssize_t n = ::read(pipefd[0], buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(pipefd[0]);
      return -1;
    }
  }
  ::close(pipefd[0]);
  if (err != nullptr) *err = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class VornModemTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/vornmodem-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    host_path_ = dir_ + "/host";
    call_path_ = dir_ + "/call";
    log_path_ = dir_ + "/modem.log";
  }
  void TearDown() override {
    CloseLines();
    Stop();
    ::unlink(log_path_.c_str());
    ::rmdir(dir_.c_str());
  }

  void Start(std::vector<std::string> extra = {}, rlim_t fd_limit = 0) {
    std::vector<std::string> args = {"--log", log_path_, "--cadence", "0.5,1", "--connect-delay", "0.3"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("555-0100=" + host_path_);
    args.push_back("5550199=" + call_path_);
    pid_ = Spawn(args, -1, fd_limit);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    struct stat st {};
    while ((::stat(host_path_.c_str(), &st) != 0 || ::stat(call_path_.c_str(), &st) != 0) &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fd_host_ = Open(host_path_);
    fd_call_ = Open(call_path_);
    ASSERT_GE(fd_host_, 0);
    ASSERT_GE(fd_call_, 0);
  }
  void CloseLines() {
    if (fd_host_ >= 0) ::close(fd_host_);
    if (fd_call_ >= 0) ::close(fd_call_);
    fd_host_ = fd_call_ = -1;
  }
  // Ends the tool with SIGTERM; its exit status.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static int Open(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
  static void Write(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Reads fd until text has come (true) or ms have passed (false).
  static bool ReadFor(int fd, const std::string& text, int ms, std::string* got) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (got->find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      struct pollfd p {fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got->append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  static bool Expect(int fd, const std::string& text, int ms = 3000) {
    std::string got;
    return ReadFor(fd, text, ms, &got);
  }
  // Dials from the call line and answers on the host line.
  void Connect() {
    Write(fd_call_, "ATDT 555-0100\r\n");
    ASSERT_TRUE(Expect(fd_host_, "RING"));
    Write(fd_host_, "ATA\r\n");
    ASSERT_TRUE(Expect(fd_host_, "CONNECT 38400"));
    ASSERT_TRUE(Expect(fd_call_, "CONNECT 38400"));
  }
  std::string Log() {
    std::ifstream in(log_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_, host_path_, call_path_, log_path_;
  pid_t pid_ = -1;
  int fd_host_ = -1, fd_call_ = -1;
};

TEST_F(VornModemTool, DialRingAnswerConnectDataAndHangUp) {
  Start();
  Write(fd_host_, "AT E1Q0V1X4L3M1&C1&D2 S7=55 S11=60 S0=0\r\n");
  ASSERT_TRUE(Expect(fd_host_, "\r\nOK\r\n"));
  Connect();

  Write(fd_call_, "hello host");
  EXPECT_TRUE(Expect(fd_host_, "hello host"));
  Write(fd_host_, "hello caller");
  EXPECT_TRUE(Expect(fd_call_, "hello caller"));

  // Guard time, "+++", guard time: command mode; ATH0 hangs up both.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Write(fd_host_, "+++");
  EXPECT_TRUE(Expect(fd_host_, "\r\nOK\r\n"));
  Write(fd_host_, "ATH0\r\n");
  EXPECT_TRUE(Expect(fd_host_, "OK"));
  EXPECT_TRUE(Expect(fd_call_, "NO CARRIER"));

  EXPECT_EQ(Stop(), 0);
  struct stat st {};
  EXPECT_NE(::lstat(host_path_.c_str(), &st), 0);  // links removed
  EXPECT_NE(::lstat(call_path_.c_str(), &st), 0);
  std::string log = Log();
  EXPECT_NE(log.find(" 5550199 < ATDT 555-0100"), std::string::npos) << log;
  EXPECT_NE(log.find(" 5550100 > RING"), std::string::npos) << log;
  EXPECT_NE(log.find(" 5550100 * connect 38400"), std::string::npos) << log;
  EXPECT_NE(log.find(" 5550199 > NO CARRIER"), std::string::npos) << log;
}

TEST_F(VornModemTool, ClosingThePortHangsUpAndReopeningFindsTheModemAgain) {
  Start();
  Connect();
  ::close(fd_host_);  // the program lets go of its port: DTR drops
  fd_host_ = -1;
  EXPECT_TRUE(Expect(fd_call_, "NO CARRIER"));
  fd_host_ = Open(host_path_);
  ASSERT_GE(fd_host_, 0);
  Write(fd_host_, "AT\r");
  EXPECT_TRUE(Expect(fd_host_, "AT\r\r\nOK\r\n"));
  // The line is free again for a ring-back call.
  Write(fd_call_, "ATDT5550100\r");
  EXPECT_TRUE(Expect(fd_host_, "RING"));
}

// The serial kit on the tool's port, closed and opened again the way the
// answering program does between the rings of a call.
TEST_F(VornModemTool, TheSerialKitTalksToItAcrossCloseAndReopen) {
  Start();
  ::close(fd_host_);
  fd_host_ = -1;
  auto reply = [](vorn::SerialPort& port, const std::string& word) {
    std::string got;
    for (auto end = Clock::now() + std::chrono::seconds(3); Clock::now() < end;) {
      for (int c; (c = port.Read()) >= 0;) got += static_cast<char>(c);
      if (got.find(word) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  vorn::SerialPort port;
  ASSERT_EQ(port.Open(host_path_, 38400), 0);
  vorn::test::WriteAll(port, "AT E1Q0V1X4L3M1&C1&D2 S7=55 S11=60 S0=0\r\n");
  EXPECT_TRUE(reply(port, "OK"));
  Write(fd_call_, "ATDT5550100\r");
  EXPECT_TRUE(reply(port, "RING"));
  port.Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(port.Open(host_path_, 38400), 0);
  EXPECT_TRUE(reply(port, "RING"));  // the call rings on through the reopen
  vorn::test::WriteAll(port, "ATA\r\n");
  EXPECT_TRUE(reply(port, "CONNECT 38400"));
  EXPECT_TRUE(Expect(fd_call_, "CONNECT 38400"));
  // No modem lines on a pty: the kit drops DTR through the speed, and the
  // call ends while the port is still open.
  port.SetDTR(false);
  EXPECT_TRUE(Expect(fd_call_, "NO CARRIER"));
  EXPECT_TRUE(reply(port, "NO CARRIER"));
  // A command written at the moment DTR comes back is heard, as Vorn Host's
  // ATH0 after its session.
  port.SetDTR(true);
  vorn::test::WriteAll(port, "ATH0\r");
  EXPECT_TRUE(reply(port, "OK"));  // listening again with DTR up
  port.Close();
  std::string log = Log();
  EXPECT_NE(log.find(" 5550100 * dtr down"), std::string::npos);
  const size_t up = log.find(" 5550100 * dtr up", log.find(" 5550100 * dtr down"));
  EXPECT_NE(log.find(" 5550100 < ATH0", up), std::string::npos) << log;
}

TEST_F(VornModemTool, BusyAndNoDialToneNumbers) {
  Start({"--busy", "5550123", "--no-dialtone", "5550100"});
  Write(fd_call_, "ATDT5550123\r");
  EXPECT_TRUE(Expect(fd_call_, "\r\nBUSY\r\n"));
  Write(fd_host_, "ATDT5550199\r");
  EXPECT_TRUE(Expect(fd_host_, "\r\nNO DIALTONE\r\n"));
}

TEST_F(VornModemTool, GarbageAndAFloodDoNotStopTheModem) {
  Start();
  std::string junk;
  for (int i = 0; i < 20000; ++i) junk += static_cast<char>((i * 7919) % 256);
  junk += std::string(2000, '\0');
  for (size_t off = 0; off < junk.size(); off += 1000) {
    std::string part = junk.substr(off, 1000);
    (void)!::write(fd_host_, part.data(), part.size());
    std::string ignored;
    ReadFor(fd_host_, "\x01never", 5, &ignored);  // keep its echo drained
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string drained;
  ReadFor(fd_host_, "\x01never", 100, &drained);
  Write(fd_host_, "\rATZ\r");
  EXPECT_TRUE(Expect(fd_host_, "OK"));
  EXPECT_EQ(Stop(), 0);
}

// A port on the loopback address that nothing listens on now.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<struct sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A connection to the loopback port (not waited for: the handshake goes on).
int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  return fd;
}

// Writes once the connection is up.
bool SendWhenConnected(int fd, const std::string& text) {
  struct pollfd p {fd, POLLOUT, 0};
  return ::poll(&p, 1, 3000) == 1 && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
                                         static_cast<ssize_t>(text.size());
}

// Processor time the process has used, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoll(f);
    if (i == 15) stime = std::stoll(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Hundreds of connections that never greet, with descriptors to spare and
// without (accept fails with EMFILE): the tool stays idle, and a caller who
// greets still rings the modem.
TEST_F(VornModemTool, AStormOfSilentConnectionsNeitherSpinsNorKeepsACallerOut) {
  struct Case {
    rlim_t fd_limit;
    int storm;
  };
  for (const Case c : {Case{0, 300}, Case{40, 100}}) {
    SCOPED_TRACE(c.fd_limit);
    const int port = FreePort();
    Start({"--listen", std::to_string(port)}, c.fd_limit);
    std::vector<int> storm;
    for (int i = 0; i < c.storm; ++i) storm.push_back(ConnectTo(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double before = CpuSeconds(pid_);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double used = CpuSeconds(pid_) - before;
    EXPECT_LT(used, 0.2) << "processor seconds in 2 s";
    int caller = ConnectTo(port);
    ASSERT_TRUE(SendWhenConnected(caller, "VORNLINE 1 CALL 5550100\n"));
    EXPECT_TRUE(Expect(fd_host_, "RING", 10000));
    ::close(caller);
    for (int fd : storm) ::close(fd);
    CloseLines();
    EXPECT_EQ(Stop(), 0);
    const std::string log = Log();
    if (c.fd_limit == 0) {
      EXPECT_NE(log.find("calls refused: 64 have just come"), std::string::npos) << log;
    }
    ::unlink(log_path_.c_str());
  }
}

// With --secret, only a caller that proves the same secret over this
// stream's nonce rings; the old forms are refused; the transcript says why
// the others were dropped, and never the secret.
TEST_F(VornModemTool, ASecretLetsOnlyItsHoldersCall) {
  const std::string secret_path = dir_ + "/secret";
  { std::ofstream(secret_path) << "correct horse\n"; }
  ::chmod(secret_path.c_str(), 0600);
  const int port = FreePort();
  Start({"--listen", std::to_string(port), "--secret", secret_path});
  for (const vorn::modemtest::GreetingCase& c : vorn::modemtest::OldFormCases("5550100")) {
    SCOPED_TRACE(c.greeting);
    int fd = ConnectTo(port);
    ASSERT_TRUE(SendWhenConnected(fd, c.greeting));
    EXPECT_FALSE(Expect(fd_host_, "RING", 1500));
    EXPECT_NE(Log().find(c.note), std::string::npos) << Log();
    ::close(fd);
  }
  for (const auto& [secret, rings] : {std::pair{"battery staple", false}, std::pair{"correct horse", true}}) {
    SCOPED_TRACE(secret);
    vorn::modemtest::HandCaller hand{"5550100"};
    int fd = ConnectTo(port);
    ASSERT_TRUE(SendWhenConnected(fd, hand.Greeting()));
    std::string nonce_line;
    ASSERT_TRUE(ReadFor(fd, "\n", 3000, &nonce_line));
    ASSERT_TRUE(SendWhenConnected(fd, hand.Proof(secret, nonce_line))) << nonce_line;
    EXPECT_EQ(Expect(fd_host_, "RING", rings ? 5000 : 1500), rings);
    if (!rings) {
      EXPECT_NE(Log().find("wrong key: dropped"), std::string::npos) << Log();
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(Log().find("horse"), std::string::npos);
  ::unlink(secret_path.c_str());
}

// The calling machine's vornmodem proves its --secret in the handshake of a
// routed number: with the same secret the call rings there.
TEST_F(VornModemTool, AMachineWithTheSameSecretGetsThrough) {
  const std::string ours = dir_ + "/ours", theirs = dir_ + "/theirs", far = dir_ + "/far";
  { std::ofstream(ours) << "correct horse\n"; }
  { std::ofstream(theirs) << "battery staple\n"; }
  const int port = FreePort();
  Start({"--listen", std::to_string(port), "--secret", ours});
  for (const auto& [secret, rings] : {std::pair{ours, true}, std::pair{theirs, false}}) {
    SCOPED_TRACE(secret);
    pid_t caller = Spawn({"--secret", secret, "--route", "5550100=127.0.0.1:" + std::to_string(port),
                          "5550177=" + far});
    auto deadline = Clock::now() + std::chrono::seconds(5);
    struct stat st {};
    while (::stat(far.c_str(), &st) != 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int fd = Open(far);
    ASSERT_GE(fd, 0);
    Write(fd, "ATDT5550100\r");
    EXPECT_EQ(Expect(fd_host_, "RING", rings ? 5000 : 2000), rings);
    if (!rings) {
      EXPECT_NE(Log().find("wrong key: dropped"), std::string::npos) << Log();
    }
    ::close(fd);
    ::kill(caller, SIGTERM);
    ::waitpid(caller, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ::unlink(ours.c_str());
  ::unlink(theirs.c_str());
}

TEST(VornModemArguments, SecondsEndsItAndBadArgumentsAreRefused) {
  char templ[] = "/tmp/vornmodem-args-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  std::string dir = templ, link = dir + "/line";
  std::string out;
  EXPECT_EQ(RunToEnd({"--seconds", "0.3", "5550100=" + link}, 5000), 0);
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0);
  EXPECT_EQ(RunToEnd({"--help"}, 5000, &out), 0);
  EXPECT_NE(out.find("NUMBER=PATH"), std::string::npos);
  EXPECT_EQ(RunToEnd({}, 5000), 2);
  EXPECT_EQ(RunToEnd({"--speed", "fast", "1=" + link}, 5000), 2);
  EXPECT_EQ(RunToEnd({"--bogus", "1=" + link}, 5000), 2);
  EXPECT_EQ(RunToEnd({"abc=" + link}, 5000), 2);
  EXPECT_EQ(RunToEnd({"1=" + link, "1=" + link + "2"}, 5000), 2);
  // A secret that cannot be read, or is empty.
  { std::ofstream(dir + "/empty") << "\n"; }
  EXPECT_EQ(RunToEnd({"--secret", dir + "/none", "1=" + link}, 5000), 2);
  EXPECT_EQ(RunToEnd({"--secret", dir + "/empty", "1=" + link}, 5000, &out), 2);
  EXPECT_NE(out.find("is empty"), std::string::npos) << out;
  ::unlink((dir + "/empty").c_str());
  // A file that is not a link is never replaced.
  { std::ofstream(dir + "/file") << "keep"; }
  EXPECT_EQ(RunToEnd({"--seconds", "0.1", "1=" + dir + "/file"}, 5000, &out), 1);
  EXPECT_NE(out.find("not a link"), std::string::npos) << out;
  EXPECT_EQ(::unlink((dir + "/file").c_str()), 0);
  ::rmdir(dir.c_str());
}

}  // namespace
