#include "link/driver.h"

#include <algorithm>

#include "platform/host.h"

namespace vorn {

namespace {

constexpr int64_t kReadChunk = 16384;
constexpr int64_t kShowEveryUs = 500000;
// With modem lines and a carrier, a wait ends after this long to look at DCD.
constexpr int64_t kCarrierLookUs = 1000000;
// A fast line hands its bytes over one or two at a time, and reading each as
// it comes costs a wake for every one: bytes that come fast enough for this
// many to gather in kGatherUs are left to gather that long before the next
// read (unless something is due sooner). A slow line is read as it comes.
constexpr int64_t kGatherUs = 1000;
constexpr int64_t kGatherBytes = 4;

}  // namespace

int64_t HostLine::NowMicros() { return TheClock().MonotonicMicros(); }

int64_t HostLine::ReadSome(uint8_t* buffer, int64_t size) {
  return TheLine().SerialReadSome(buffer, size);
}

int64_t HostLine::WriteSome(const uint8_t* data, int64_t size) {
  return TheLine().SerialWriteSome(data, size);
}

int HostLine::Wait(int64_t deadline_us, bool want_write) {
  return TheLine().SerialWaitLine(deadline_us, want_write);
}

void HostLine::Pause(int64_t until_us) { TheClock().SleepUntil(until_us); }

int HostLine::Carrier() {
  // A line without modem lines never gets them: asked once.
  if (!has_modem_lines_) return -1;
  const int carrier = TheLine().SerialCarrier();
  if (carrier < 0) has_modem_lines_ = false;
  return carrier;
}

bool HostLine::Signalled() { return TheClock().PendingSignal() != 0; }

bool LinkPump::Step() {
  bool moved = false;
  read_ = 0;
  wrote_ = false;
  // A carrier that was there and is gone ends the call at once: what is
  // written now goes to the modem's command mode, not to the far side.
  const int carrier = line_->Carrier();
  if (carrier == 1) carrier_seen_ = true;
  if (carrier == 0 && carrier_seen_) {
    session_->CarrierLost("carrier lost (DCD dropped)");
    return true;
  }
  uint8_t buf[kReadChunk];
  for (;;) {
    int64_t n = line_->ReadSome(buf, kReadChunk);
    if (n < 0) {
      session_->Abort("the line is gone");
      return true;
    }
    if (n == 0) break;
    moved = true;
    read_ += n;
    session_->Receive(buf, static_cast<size_t>(n), line_->NowMicros());
    if (session_->Finished()) return true;
  }
  const int64_t now = line_->NowMicros();
  session_->CheckTime(now);
  while (!session_->Finished()) {
    if (!WantsWrite()) {
      pending_ = session_->Produce(now);
      pending_pos_ = 0;
      if (pending_.empty()) break;
    }
    int64_t n = line_->WriteSome(reinterpret_cast<const uint8_t*>(pending_.data()) + pending_pos_,
                                 static_cast<int64_t>(pending_.size() - pending_pos_));
    if (n < 0) {
      session_->Abort("the line is gone");
      return true;
    }
    if (n == 0) break;
    moved = wrote_ = true;
    pending_pos_ += static_cast<size_t>(n);
  }
  return moved;
}

void RunLink(LinkSession* session, LinkLine* line, const std::function<void(int64_t now_us)>& show) {
  LinkPump pump(session, line);
  int64_t next_show = line->NowMicros();
  int64_t last_input_us = -1;  // when the last bytes were read
  while (!session->Finished()) {
    const bool moved = pump.Step();
    if (session->Finished()) break;
    if (line->Signalled()) {
      session->Abort("stopped by a signal");
      break;
    }
    const int64_t now = line->NowMicros();
    if (now >= next_show) {
      show(now);
      next_show = now + kShowEveryUs;
    }
    if (moved) {
      if (pump.BytesRead() > 0) {
        const bool fast = last_input_us >= 0 && pump.BytesRead() * kGatherUs >= kGatherBytes * (now - last_input_us);
        last_input_us = now;
        // A side that wrote may have more to write at once, unless the line is
        // full: what it holds then lasts far longer than the gathering.
        const bool may_write = pump.Wrote() && !pump.WantsWrite();
        const int64_t gathered =
            fast && !may_write ? std::min({now + kGatherUs, session->NextDeadline(now), next_show}) : now;
        if (gathered > now) line->Pause(gathered);
      }
      continue;
    }
    // While the line is full nothing else can go out: wait for room or input.
    int64_t deadline = pump.WantsWrite() ? next_show : std::min(session->NextDeadline(now), next_show);
    if (line->Carrier() == 1) deadline = std::min(deadline, now + kCarrierLookUs);
    int woke = line->Wait(deadline, pump.WantsWrite());
    if (woke & kWakeSignal) session->Abort("stopped by a signal");
  }
  show(line->NowMicros());
}

}  // namespace vorn
