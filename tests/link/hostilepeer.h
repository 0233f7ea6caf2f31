// A hand-written far side for the real vornlink: it runs the program on one
// end of a pseudo-terminal pair and speaks the protocol on the other, saying
// exactly what a test wants it to say (names, sizes and offsets of its own
// choosing), and keeps every message the program sends back.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/channel.h"
#include "link/crc32.h"
#include "link/frame.h"

namespace vorn::linktest {

constexpr int64_t kHelloEveryUs = 1000000;
constexpr int64_t kByeEveryUs = 200000;

// Messages as the peer writes them.
inline std::string Msg(char type, uint32_t id) {
  std::string m(1, type);
  PutU32(&m, id);
  return m;
}
inline std::string OfferMsg(uint32_t id, uint64_t size, const std::string& name,
                            uint64_t mtime = 1600000000) {
  std::string m = Msg('O', id);
  PutU64(&m, size);
  PutU64(&m, mtime);
  PutU16(&m, static_cast<uint32_t>(name.size()));
  return m + name;
}
inline std::string OffersEndMsg(uint32_t count) {
  std::string m(1, 'Z');
  PutU32(&m, count);
  return m;
}
inline std::string StartMsg(uint32_t id, uint64_t offset) {
  std::string m = Msg('S', id);
  PutU64(&m, offset);
  return m;
}
inline std::string BlockMsg(const std::string& bytes) { return "B" + bytes; }
inline std::string EndMsg(uint32_t id, bool aborted, const std::string& whole) {
  std::string m = Msg('E', id);
  m.push_back(aborted ? 1 : 0);
  PutU64(&m, whole.size());
  PutU32(&m, Crc32(0, whole.data(), whole.size()));
  return m;
}

// One message the program sent: its type, the file id and the answer or result byte.
struct Said {
  char type = 0;
  uint32_t id = 0;
  int code = -1;
  std::string rest;  // the fields after the code
};

class HostilePeer {
 public:
  // Starts vornlink with args (the line is given to it as VORN_COMFD); env
  // entries are NAME=VALUE; file_limit > 0 is its file size limit.
  HostilePeer(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const std::string& console, rlim_t file_limit = 0)
      : sender_(0), decoder_(true) {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    struct termios raw {};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(master_);
      int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      ::setenv("VORN_COMFD", std::to_string(slave_).c_str(), 1);
      if (file_limit > 0) {
        struct rlimit lim {file_limit, file_limit};
        ::setrlimit(RLIMIT_FSIZE, &lim);
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(slave_);
    slave_ = -1;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~HostilePeer() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  pid_t pid() const { return pid_; }

  // A message to go to the program, after those before it.
  void Send(const std::string& msg) { outbox_.push_back(msg); }
  // Runs the line until done() holds or seconds have passed; true when it held.
  bool RunUntil(const std::function<bool()>& done, double seconds) {
    const int64_t until = Now() + static_cast<int64_t>(seconds * 1e6);
    while (!done()) {
      if (Now() >= until || !Step(false, until)) return done();
    }
    return true;
  }
  // True when every message given to Send has been acknowledged.
  bool AllTaken() const { return outbox_.empty() && sender_.AllAcked(); }
  // The latest message of type for id, or nullptr while none has come.
  const Said* Find(char type, uint32_t id) const {
    for (auto s = said_.rbegin(); s != said_.rend(); ++s)
      if (s->type == type && s->id == id) return &*s;
    return nullptr;
  }
  const std::vector<Said>& said() const { return said_; }
  // Says goodbye and waits for the program to end: its exit status, -1 when
  // it did not end within seconds, 128 + the signal when one killed it.
  int Finish(double seconds) {
    const int64_t until = Now() + static_cast<int64_t>(seconds * 1e6);
    while (status_ < 0 && Now() < until) {
      Step(true, until);
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return status_;
  }

 private:
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // When something of ours falls due (a greeting, an acknowledgement, a
  // resend, a goodbye; at once when a message may go), but no later than until.
  int64_t NextDeadline(bool bye, int64_t until) const {
    int64_t next = until;
    auto consider = [&next](int64_t t) {
      if (t >= 0 && t < next) next = t;
    };
    if (!hello_seen_) consider(last_hello_ + kHelloEveryUs);
    if (hello_due_ || (hello_seen_ && !outbox_.empty() && sender_.WindowOpen())) consider(0);
    consider(receiver_.AckDeadline());
    consider(sender_.NextTimeout());
    if (bye) consider(last_bye_ + kByeEveryUs);
    return next;
  }
  // A poll's timeout that ends no earlier than t.
  static int MillisUntil(int64_t t) { return static_cast<int>((std::max<int64_t>(0, t - Now()) + 999) / 1000); }
  // One turn: waits for a byte or a deadline, takes what came, writes what is
  // due. False when the line is gone.
  bool Step(bool bye, int64_t until) {
    struct pollfd p {master_, POLLIN, 0};
    ::poll(&p, 1, MillisUntil(NextDeadline(bye, until)));
    if (!TakeInput()) return false;
    const int64_t now = Now();
    std::string out;
    if (!hello_seen_ ? now - last_hello_ >= kHelloEveryUs : hello_due_) Frame(Hello(), &out), last_hello_ = now;
    hello_due_ = false;
    // Acknowledged at once, so the program's window never waits for us.
    if (receiver_.AckDue(now) || data_since_ack_) Frame(receiver_.MakeAck(false), &out), data_since_ack_ = false;
    // A version 1 side: what goes again goes whole.
    std::vector<std::string> bodies;
    while (sender_.TakeRetransmit(now, 0, &bodies))
      for (const std::string& body : bodies) Frame(body, &out);
    while (hello_seen_ && !outbox_.empty() && sender_.WindowOpen() && out.size() < 65536) {
      Frame(sender_.Send(outbox_.front(), now), &out);
      outbox_.pop_front();
    }
    if (bye && now - last_bye_ >= kByeEveryUs) Frame(std::string("Y\x01", 2), &out), last_bye_ = now;
    WriteAll(out, until);
    return true;
  }
  std::string Hello() const {
    std::string h = "H";
    h.push_back(1);
    h.push_back(static_cast<char>(2 | (hello_seen_ ? 1 : 0)));
    PutU16(&h, 4096);
    return h;
  }
  void Frame(const std::string& body, std::string* out) { EncodeFrame(body, true, out->empty(), out); }
  void WriteAll(const std::string& out, int64_t until) {
    for (size_t done = 0; done < out.size();) {
      ssize_t w = ::write(master_, out.data() + done, out.size() - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno != EAGAIN && errno != EINTR) return;
      // The program reads slower than we write: take what it says meanwhile.
      struct pollfd p {master_, POLLIN | POLLOUT, 0};
      ::poll(&p, 1, MillisUntil(until));
      if ((p.revents & (POLLHUP | POLLERR)) || !TakeInput() || Now() >= until) return;  // the program is gone
    }
  }
  // Reads what has come; false when the line is gone.
  bool TakeInput() {
    uint8_t buf[16384];
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) {
      std::vector<std::string> frames;
      decoder_.Feed(buf, static_cast<size_t>(n), &frames);
      for (const std::string& f : frames) OnFrame(f);
    }
    return !(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR));
  }
  void OnFrame(const std::string& body) {
    const int64_t now = Now();
    switch (body[0]) {
      case 'H':
        if (!hello_seen_) hello_due_ = true;
        hello_seen_ = true;
        break;
      case kFrameAck: sender_.OnAck(body, now); break;
      case kFrameData: {
        std::vector<std::string> messages;
        receiver_.OnData(body, now, &messages);
        data_since_ack_ = true;
        for (const std::string& m : messages) {
          Said s;
          s.type = m[0];
          FieldReader r(m, 1);
          s.id = r.U32();
          if (s.type == 'A' || s.type == 'R') s.code = r.U8();
          s.rest = r.Rest();
          said_.push_back(s);
        }
        break;
      }
      default: break;
    }
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  ReliableSender sender_;
  ReliableReceiver receiver_;
  FrameDecoder decoder_;
  std::deque<std::string> outbox_;
  std::vector<Said> said_;
  bool hello_seen_ = false, hello_due_ = false, data_since_ack_ = false;
  int64_t last_hello_ = -10000000, last_bye_ = 0;
};

}  // namespace vorn::linktest
