// A pseudo-terminal pair for the real host's tests: the slave side plays the
// user's terminal, the master side is the user (keys in, screen bytes out);
// or the slave is a serial line and the master the far end of it. What the
// program writes is collected by a thread, so the program never blocks on a
// full terminal or line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace vorn::test {

class PtyPair {
 public:
  explicit PtyPair(int rows = 25, int cols = 80) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ok_ = ::openpty(&master_, &slave_, nullptr, nullptr, &ws) == 0;
    if (ok_) reader_ = std::thread([this] { Collect(); });
  }
  ~PtyPair() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return ok_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  std::string SlaveName() const { return ::ttyname(slave_); }
  // The slave side as the far end of a serial line: raw, no echo, no line editing.
  void MakeSlaveRaw() {
    struct termios raw {};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
  }

  void Type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
  void Resize(int rows, int cols) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }
  // Everything shown so far, and forgets it.
  std::string TakeOutput() {
    WaitQuiet();
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    out.swap(output_);
    return out;
  }
  // Closes the user's side: the terminal hangs up.
  void HangUp() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    ::close(master_);
    master_ = -1;
  }

 private:
  // Until nothing has come for a little while.
  void WaitQuiet() {
    for (int quiet = 0; quiet < 5;) {
      size_t before = Size();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      quiet = Size() == before ? quiet + 1 : 0;
    }
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_.size();
  }
  void Collect() {
    while (!stop_) {
      struct pollfd p {master_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buf, static_cast<size_t>(n));
    }
  }

  bool ok_ = false;
  int master_ = -1, slave_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

// The settings of a terminal that a program must give back exactly.
inline bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

}  // namespace vorn::test
