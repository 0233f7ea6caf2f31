// The framing layer of a session, both ways: a message body goes to line
// bytes (folded and mapped when it is data, framed with its CRC, escaped,
// with parity when asked) and the line's bytes come back as plain frame
// bodies. It owns the deframer and the escaping in force; the session sends
// and receives bodies and never sees a folded or mapped one. Flow control
// (XON and XOFF from the far side) it keeps too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/messages.h"

namespace vorn {

// A DATA body: its type and the message's number (u16), then the message.
constexpr size_t kDataHeader = 3;
// The longest message one data frame carries.
constexpr size_t kMaxMessage = kMaxFrameBody - kDataHeader;

// Frames that carry messages (a mapped frame carries one of the others).
bool IsDataFrameType(char type);

class LineCodec {
 public:
  // xon_xoff: this side's line needs XON and XOFF escaped (and drops them raw).
  explicit LineCodec(bool xon_xoff);

  // What the far side's greeting says its line needs.
  void PeerEscaping(bool xon_xoff) { peer_xon_xoff_ = xon_xoff; }
  bool EscapeXonXoff() const;

  // The line bytes of one frame of body; lead_flag, parity and key as EncodeFrame takes them.
  std::string Encode(const std::string& body, bool lead_flag, int parity, uint32_t key) const;
  // The body a data frame goes as: lean (version 3), a block without its
  // message type, and mapped when full of bytes that need escaping.
  std::string DataBody(const std::string& body, bool lean) const;

  // Feeds the line's bytes; the good frames' bodies, unfolded and unmapped,
  // are appended to frames. A frame that cannot be read so stays as it came,
  // a type no reader takes.
  void Feed(const uint8_t* data, size_t size, int64_t now_us, std::vector<std::string>* frames);
  // Until when the far side's XOFF holds our writes back (0: it does not).
  int64_t PausedUntil() const { return paused_until_us_; }
  // The deframer, for what it saw besides frames (the modem's words, flow
  // control, damage, echoes) and the keys it checks.
  FrameDecoder& Deframer() { return decoder_; }
  const FrameDecoder& Deframer() const { return decoder_; }

 private:
  bool xon_xoff_;
  std::optional<bool> peer_xon_xoff_;  // unknown until the far side's greeting
  FrameDecoder decoder_;
  int64_t paused_until_us_ = 0;
};

}  // namespace vorn
