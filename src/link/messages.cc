/*
 * Builds and reads the bytes of link messages. Each builder here puts the type byte first, then an
 * id or varints; finished messages can be packed as parts of a compound. Put functions append,
 * while Take functions advance an offset, so reads must follow the order of writing.
 */
#include "link/messages.h"

#include "link/frame.h"

namespace vorn {

std::string Message(char type, uint32_t id) {
  std::string m(1, type);
  PutU32(&m, id);
  return m;
}

std::string Message(char type, uint32_t id, int code) {
  std::string m = Message(type, id);
  m.push_back(static_cast<char>(code));
  return m;
}

void PutVarint(std::string* m, uint64_t v) {
  // 300 goes out as AC 02: the low seven bits 2C with the top bit set, then 300 >> 7 = 2.
  for (; v >= 0x80; v >>= 7) m->push_back(static_cast<char>((v & 0x7F) | 0x80));
  m->push_back(static_cast<char>(v));
}

bool TakeVarint(const std::string& m, size_t* at, uint64_t* v) {
  *v = 0;
  // At most ten bytes are read; on false, *at stays past those already taken.
  for (int shift = 0; shift < 64; shift += 7) {
    if (*at >= m.size()) return false;
    const auto b = static_cast<uint8_t>(m[(*at)++]);
    *v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// -3 shifts to -6, whose flipped bits are 5.
uint64_t Zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ (v < 0 ? ~uint64_t{0} : 0); }
int64_t Unzigzag(uint64_t v) { return static_cast<int64_t>((v >> 1) ^ (0 - (v & 1))); }

void PutPart(std::string* compound, const std::string& part) {
  const size_t n = part.size();
  if (n < kShortPart) {
    compound->push_back(static_cast<char>(n));
  } else {
    // Two bytes carry 15 bits, so a part must not exceed 32767 bytes.
    compound->push_back(static_cast<char>(kShortPart | (n & (kShortPart - 1))));
    compound->push_back(static_cast<char>(n >> 7));
  }
  *compound += part;
}

// *at must be inside the compound on entry. True means only that the length was read, not that so
// many bytes follow.
bool TakePartLength(const std::string& compound, size_t* at, size_t* length) {
  const auto first = static_cast<uint8_t>(compound[(*at)++]);
  if (first < kShortPart) {
    *length = first;
    return true;
  }
  if (*at >= compound.size()) return false;
  *length = (first & (kShortPart - 1)) | (static_cast<size_t>(static_cast<uint8_t>(compound[(*at)++])) << 7);
  return true;
}

std::string ResultsOkMessage(uint32_t first, uint32_t count) {
  std::string m(1, kMsgResultsOk);
  PutVarint(&m, first);
  PutVarint(&m, count);
  return m;
}

const char* AnswerNote(int answer) {
  switch (answer) {
    case kAnswerExists: return "exists on the far side (no -O)";
    case kAnswerRefused: return "name refused by the far side";
    case kAnswerCannotCreate: return "the far side cannot store it";
    // Accept, resume and unknown codes get no note.
    default: return "";
  }
}

const char* ResultNote(int result) {
  switch (result) {
    case kResultWriteFailed: return "write failed (disk full?)";
    case kResultBadChecksum: return "checksum of the whole file did not match";
    case kResultSenderAborted: return "the sender could not read it";
    case kResultCannotStore: return "could not be stored";
    default: return "";
  }
}

}  // namespace vorn
