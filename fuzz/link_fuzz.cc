// Fuzz target for the link engine: what a far side may send, fed to a
// session that receives into a fresh directory.
//
// The input is a list of records, each a kind byte, a length byte and that
// many bytes: raw line bytes (noise, broken frames), a message that the
// target numbers and frames properly (so offers, starts, blocks and ends
// get through the CRC), the same as a FEC frame with some of its bytes
// damaged, a frame body framed as it is (ACK, BYE, HELLO), or a step of time. The target checks what the receiver promises: nothing but
// plain files and partials in the receive directory, no file longer than
// the largest size offered, and an exit status of 0 or 1.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link/channel.h"
#include "link/frame.h"
#include "link/session.h"
#include "platform/simhost.h"

namespace {

namespace fs = std::filesystem;

enum Record : uint8_t { kRawBytes, kMessage, kFecMessage, kFrameBody, kTimeStep, kRecordKinds };

constexpr int64_t kTimeStepUs = 50000;

void Require(bool ok) {
  if (!ok) std::abort();
}

std::string Frame(const std::string& body, int fec_parity = 0) {
  std::string out;
  vorn::EncodeFrame(body, true, true, &out, fec_parity);
  return out;
}

// A FEC frame of body: its first byte gives the parity (low 5 bits) and how
// many line bytes to damage (high 3), at places the body's bytes choose.
std::string DamagedFecFrame(const std::string& spec, const std::string& body) {
  const auto head = static_cast<uint8_t>(spec[0]);
  std::string line = Frame(body, 2 * (1 + (head & 0x1F)));
  size_t at = body.size();
  for (int i = 0; i < (head >> 5); ++i) {
    at = (at * 31 + static_cast<uint8_t>(body[static_cast<size_t>(i) % body.size()])) % line.size();
    line[at] = static_cast<char>(line[at] ^ (1 << (i % 8)));
  }
  return line;
}

std::string Hello() {
  std::string h = "H";
  h.push_back(1);
  h.push_back(3);  // seen yours, XON/XOFF
  vorn::PutU16(&h, 4096);
  return h;
}

// The size an offer names; 0 for any other message.
uint64_t Offered(const std::string& m) {
  if (m.size() < 13 || m[0] != 'O') return 0;
  vorn::FieldReader r(m, 5);
  return r.U64();
}

// The largest size any offer among the messages names, the parts of
// compounds (each its length, one byte below 128, else two) too.
uint64_t LargestOffer(const std::vector<std::string>& messages) {
  uint64_t largest = 0;
  for (const std::string& m : messages) {
    largest = std::max(largest, Offered(m));
    if (m.empty() || m[0] != 'C') continue;
    for (size_t at = 1, length = 0; at < m.size(); at += length) {
      length = static_cast<uint8_t>(m[at++]);
      if (length >= 0x80 && at < m.size()) length = (length & 0x7F) | static_cast<size_t>(static_cast<uint8_t>(m[at++])) << 7;
      largest = std::max(largest, Offered(m.substr(at, length)));
    }
  }
  return largest;
}

void CheckReceiveDirectory(const std::string& dir, uint64_t largest) {
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    Require(e.is_regular_file() && !e.is_symlink());
    Require(e.file_size() <= largest);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorn::SimHost host;
  static const std::string root = [] {
    std::string pattern = (fs::temp_directory_path() / "vornlinkfuzzXXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  vorn::SetHost(&host);
  const std::string dir = root + "/in";
  fs::remove_all(dir);
  fs::create_directories(dir);

  vorn::SessionSettings settings;
  settings.receive_dir = dir;
  settings.resume = size > 0 && (data[0] & 1);
  settings.overwrite = size > 0 && (data[0] & 2);
  settings.keep_partial = size > 0 && (data[0] & 4);
  int64_t now = 0;
  vorn::LinkSession session(settings, {}, now);
  vorn::ReliableSender numbering(0);
  std::vector<std::string> messages;

  auto feed = [&](const std::string& bytes) {
    session.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
    for (int i = 0; i < 64 && !session.Produce(now).empty(); ++i) {
    }
  };
  feed(Frame(Hello()));
  for (size_t at = 1; at + 2 <= size && !session.Finished();) {
    const uint8_t kind = data[at] % kRecordKinds;
    const size_t len = std::min<size_t>(data[at + 1], size - at - 2);
    const std::string bytes(reinterpret_cast<const char*>(data) + at + 2, len);
    at += 2 + len;
    switch (kind) {
      case kRawBytes: feed(bytes); break;
      case kMessage:
        messages.push_back(bytes);
        feed(Frame(numbering.Send(bytes, now)));
        break;
      case kFecMessage:
        if (bytes.size() < 2) break;
        messages.push_back(bytes.substr(1));
        feed(DamagedFecFrame(bytes, numbering.Send(bytes.substr(1), now)));
        break;
      case kFrameBody:
        if (!bytes.empty()) feed(Frame(bytes));
        break;
      case kTimeStep:
        now += kTimeStepUs * (len + 1);
        session.CheckTime(now);
        break;
    }
  }
  CheckReceiveDirectory(dir, LargestOffer(messages));
  session.Abort("");
  // A far side that asks for a password we lack, or gives a wrong one, ends in a refusal.
  const int status = session.ExitStatus();
  Require(status == 0 || status == 1 || status == vorn::kExitRefused);
  return 0;
}
