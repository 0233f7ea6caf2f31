// Moves the bytes between a session and its line, and waits when nothing moves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/session.h"

namespace vorn {

// A byte line with a clock: the serial port in the program, an in-memory
// line in the tests.
class LinkLine {
 public:
  virtual ~LinkLine() = default;
  virtual int64_t NowMicros() = 0;
  // Bytes read (0 when none waits), or a negative value when the line is gone.
  virtual int64_t ReadSome(uint8_t* buffer, int64_t size) = 0;
  // Bytes the line took (0 when it is full), or a negative value when it is gone.
  virtual int64_t WriteSome(const uint8_t* data, int64_t size) = 0;
  // Waits for input, for room when want_write, or for the deadline: WakeReason bits.
  virtual int Wait(int64_t deadline_us, bool want_write) = 0;
  // Sleeps until then whatever comes: what arrives meanwhile waits in the line.
  virtual void Pause(int64_t until_us) = 0;
  // The carrier (DCD): 1 up, 0 down, -1 when the line has no modem lines.
  virtual int Carrier() { return -1; }
  // True when a terminating signal has come (looked at between waits too,
  // as a busy line may leave no wait for a long time).
  virtual bool Signalled() { return false; }
};

// The serial line of the host (the inherited descriptor or the opened port).
class HostLine : public LinkLine {
 public:
  int64_t NowMicros() override;
  int64_t ReadSome(uint8_t* buffer, int64_t size) override;
  int64_t WriteSome(const uint8_t* data, int64_t size) override;
  int Wait(int64_t deadline_us, bool want_write) override;
  void Pause(int64_t until_us) override;
  int Carrier() override;
  bool Signalled() override;

 private:
  bool has_modem_lines_ = true;
};

class LinkPump {
 public:
  LinkPump(LinkSession* session, LinkLine* line) : session_(session), line_(line) {}
  // Reads what has come, checks the time, writes what the line takes. True when a byte moved.
  bool Step();
  // True while a frame waits for room on the line.
  bool WantsWrite() const { return pending_pos_ < pending_.size(); }
  // What the last step read, and whether it wrote anything.
  int64_t BytesRead() const { return read_; }
  bool Wrote() const { return wrote_; }

 private:
  LinkSession* session_;
  LinkLine* line_;
  std::string pending_;
  size_t pending_pos_ = 0;
  int64_t read_ = 0;
  bool wrote_ = false;
  bool carrier_seen_ = false;
};

// Runs the session on the line to its end. show is called about twice a
// second and once at the end; a signal cuts the session off.
void RunLink(LinkSession* session, LinkLine* line, const std::function<void(int64_t now_us)>& show);

}  // namespace vorn
