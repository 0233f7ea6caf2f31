// Framing of the line: every frame is its bytes and a CRC-32, escaped, ended
// by a flag byte. Escaping keeps the flag and the escape byte out of a frame,
// and XON and XOFF too while software flow control is in use, so a modem
// never takes a data byte for a flow-control byte. This module owns the
// escaping, the map of data frames and the deframer; a damaged frame goes to
// repair.h, parity to fec.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/fec.h"
#include "link/repair.h"

namespace vorn {

constexpr uint8_t kFrameFlag = 0x7E;
constexpr uint8_t kFrameEscape = 0x7D;
constexpr uint8_t kEscapeXor = 0x20;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr size_t kFrameCrcBytes = 4;
// The largest frame body a decoder takes (a 4096-byte block and its headers).
constexpr size_t kMaxFrameBody = 4096 + 64;
// The most a decoder gathers between flags as one frame: the largest FEC frame.
constexpr size_t kMaxLineBody = MaxFecBody(kMaxFrameBody + kFrameCrcBytes);

// Whether c is one of the bytes escaping may keep off the line (flag, escape, XON, XOFF).
bool IsEscapable(uint8_t c);

// Appends one frame holding body (its CRC added) to out. Frames that follow
// each other share one flag; after a pause lead_flag starts the frame with its
// own, so noise on an idle line cannot spoil it. With fec_parity the body and
// its CRC go as a FEC frame (version 4) with that parity to each codeword.
// A key (version 5: the sender's session number) goes into the CRC, XORed
// over it: a frame that comes back bearing our own key is our echo.
void EncodeFrame(const std::string& body, bool escape_xon_xoff, bool lead_flag, std::string* out,
                 int fec_parity = 0, uint32_t key = 0);

// A data frame with its special bytes exchanged for others (version 3): the
// type, four bytes v0..v3, then the inner frame body with each of the bytes
// that may need escaping (flag, escape, XON, XOFF) exchanged for its v and
// its v for it. A v equal to its special byte leaves that one as it is.
constexpr char kFrameMapped = 'M';
constexpr size_t kMapBytes = 4;

// The body to frame for a data frame body: mapped when that costs fewer line
// bytes than body itself under the escaping in force, else body.
std::string MapFrameBody(const std::string& body, bool escape_xon_xoff);
// The inner body of a mapped frame; false when its map is broken (a v that is
// another special byte, or two the same).
bool UnmapFrameBody(const std::string& mapped, std::string* body);
// What a frame holding body takes on the line, its CRC and closing flag included.
size_t FrameLineBytes(const std::string& body, bool escape_xon_xoff);

// Takes the bytes of the line as they come and gives back whole, checked frames.
class FrameDecoder : private FrameSink {
 public:
  // drop_xon_xoff: raw XON and XOFF are flow control, never frame bytes.
  explicit FrameDecoder(bool drop_xon_xoff);
  // Its repair points back at it.
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;
  // The budget of mending (FrameRepair::SetBudget).
  void SetMendBudget(int64_t work_per_byte, int64_t most) { repair_.SetBudget(work_per_byte, most); }
  // Frames whose mending stopped for want of budget.
  int64_t MendsGivenUp() const { return repair_.GivenUp(); }
  // Feeds bytes; good frame bodies (without their CRC) are appended to frames.
  void Feed(const uint8_t* data, size_t size, std::vector<std::string>* frames);
  // Frames thrown away: a bad CRC, too short, too long, a broken escape.
  int64_t BadFrames() const { return counts_.bad_frames; }
  // Good FEC frames, and of them those that came damaged and were corrected.
  int64_t FecFrames() const { return counts_.fec_frames; }
  int64_t RepairedFrames() const { return counts_.repaired_frames; }
  // The bytes of every frame read, and how many of them were damaged as far
  // as can be told: those a FEC frame corrected, the least a codeword past
  // repair had, one for any other frame thrown away. A frame thrown away
  // that turns out to be the first part of one cut in two is counted again
  // as part of the whole, so the damage can go back.
  int64_t FrameBytes() const { return counts_.frame_bytes; }
  int64_t DamagedBytes() const { return counts_.damaged_bytes; }
  // The last flow-control byte seen (XON or XOFF), 0 when none since the last call.
  uint8_t TakeFlowControl();
  // True when a flow-control byte already taken came inside a frame that was
  // then thrown away: noise made it (a byte of the frame went missing with it).
  bool TakeFlowNoise();
  // Frames keyed with key are taken as the far side's (unkeyed ones always are).
  void AcceptKey(uint32_t key);
  // Frames keyed with key are our own come back (an echo, a line that loops
  // back): counted, never taken.
  void SetEchoKey(uint32_t key) { echo_key_ = key; }
  int64_t EchoFrames() const { return counts_.echo_frames; }
  // The modem's own words since the last call ("NO CARRIER", or "ERROR" or
  // "OK" that only a modem in command mode sends), each a line of its own;
  // *sure when they came where a frame would begin (no frame starts with a
  // line end), else they came inside a frame and are data if it turns out
  // good. *first_after: the first of the frames the last Feed gave that
  // ended after the words began (the one that held them among them). False
  // when none came.
  bool TakeModemWords(std::string* words, bool* sure, size_t* first_after);
  // The type of the frame being read (its first byte), 0 between frames.
  char ArrivingType() const { return frame_.broken || frame_.body.empty() ? 0 : frame_.body[0]; }

 private:
  void EndFrame();
  // Watches the raw bytes for a line of the modem's own.
  void WatchModemLine(uint8_t c, size_t frames_so_far);
  // Which key a frame's bytes (ending in their CRC) bear.
  enum class KeyKind { kNone, kPeer, kEcho };
  KeyKind KeyOf(const std::string& bytes) const;
  // FrameSink: checked bytes taken (an echo counted), and the counts.
  bool Keyed(const std::string& bytes) const override;
  void Take(std::string bytes, bool fec, int64_t damage) override;
  void CountThrownAway(int64_t frames, int64_t damage) override;

  struct Counts {
    int64_t bad_frames = 0;
    int64_t fec_frames = 0;
    int64_t repaired_frames = 0;
    int64_t frame_bytes = 0;
    int64_t damaged_bytes = 0;
    int64_t echo_frames = 0;
  };

  bool drop_xon_xoff_;
  ReadFrame frame_;  // the frame being read
  std::vector<std::string>* taken_ = nullptr;  // where Feed gives the frames
  Counts counts_;
  uint8_t flow_ = 0;
  bool flow_in_frame_ = false;  // a flow-control byte came inside the frame being read
  bool flow_noise_ = false;
  FrameRepair repair_;
  std::vector<uint32_t> keys_{0};
  uint32_t echo_key_ = 0;
  // The raw bytes since the last line feed while they could be the modem's words.
  std::string modem_line_;
  bool modem_line_open_ = false;
  // The line began where a frame would begin: nothing but line ends before it.
  bool modem_line_first_ = false;
  // A byte other than a line end has come in the frame being read.
  bool frame_has_data_ = false;
  std::string modem_words_;
  bool modem_words_sure_ = false;
  size_t modem_words_after_ = 0;
};

// Little-endian fields of a frame body.
void PutU16(std::string* out, uint32_t v);
void PutU32(std::string* out, uint32_t v);
void PutU64(std::string* out, uint64_t v);

// Reads fields from a body; a read past the end marks the reader failed.
class FieldReader {
 public:
  explicit FieldReader(const std::string& body, size_t pos = 0) : body_(body), pos_(pos) {}
  uint8_t U8();
  uint32_t U16();
  uint32_t U32();
  uint64_t U64();
  std::string Bytes(size_t n);
  std::string Rest();
  bool Ok() const { return ok_; }
  // Bytes left to read (a field a sender may leave off is read only when there).
  size_t Left() const { return ok_ && pos_ < body_.size() ? body_.size() - pos_ : 0; }

 private:
  bool Need(size_t n);
  const std::string& body_;
  size_t pos_;
  bool ok_ = true;
};

}  // namespace vorn
