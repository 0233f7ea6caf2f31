#include "modem/modem.h"

#include <algorithm>
#include <cctype>

#include "util/textops.h"

namespace vorn {

namespace {

struct RegisterDefault {
  int reg;
  int value;
};
// S2 escape character, S3 carriage return, S4 line feed, S5 backspace, S6
// dial-tone wait, S7 carrier wait (seconds), S8 comma pause (seconds), S9
// carrier detect, S10 carrier loss, S11 tone spacing (ms), S12 escape guard
// (fiftieths of a second).
constexpr RegisterDefault kRegisterDefaults[] = {
    {2, 43}, {3, 13}, {4, 10}, {5, 8}, {6, 2}, {7, 50}, {8, 2}, {9, 6}, {10, 14}, {11, 95}, {12, 50},
};
constexpr int kRegisterMax = 255;
constexpr int kRingCountReg = 1;
constexpr int64_t kRingCountLapseUs = 8 * kMicrosPerSecond;  // S1 starts again after a pause this long
constexpr size_t kCommandLineMax = 255;
constexpr int64_t kBitMicrosPerByte = 10 * kMicrosPerSecond;  // 8N1: ten bits a byte
constexpr int64_t kGuardUnitUs = 20000;                    // S12 counts fiftieths of a second
constexpr char kInfoText[] = "VIRTUAL MODEM";

// Settings that data modems take and third-party programs send, which change
// nothing on a virtual line: each is kept (AT&V shows it) and refused above
// its highest value. &W (store the profile) is among them.
struct KeptSetting {
  const char* name;  // the command letter with its prefix
  int highest;
  int initial;
};
constexpr KeptSetting kKeptSettings[] = {
    {"B", 1, 0},   // bell or V.22 at 1200 bps
    {"N", 1, 1},   // speed matching
    {"P", 0, 0},   // pulse dialling (the line dials tone or pulse alike)
    {"T", 0, 0},   // tone dialling
    {"W", 2, 0},   // extended result codes
    {"Y", 1, 0},   // long-space disconnect
    {"&G", 2, 0},  // guard tone
    {"&J", 1, 0},  // telephone jack
    {"&K", 6, 3},  // flow control
    {"&P", 3, 0},  // pulse make/break ratio
    {"&Q", 6, 5},  // error-control mode
    {"&S", 1, 0},  // DSR
    {"&T", 0, 0},  // test: only ending one is taken, none is run
    {"&W", 1, 0},  // store the profile
    {"\\N", 7, 3}, // error-control mode
    {"%C", 3, 0},  // compression
};

// The index of name in kKeptSettings, or -1.
int KeptSettingIndex(const std::string& name) {
  for (size_t i = 0; i < std::size(kKeptSettings); ++i)
    if (name == kKeptSettings[i].name) return static_cast<int>(i);
  return -1;
}

// The extended commands of a data-only modem (class 0): name, the answer to
// "name?" (or to the plain name for the identification queries), and whether
// "name=value" is taken (only what a data modem takes: +FCLASS=0).
struct ExtendedCommand {
  const char* name;
  const char* answer;
  const char* settable;  // the one value it takes, nullptr: not settable
};
constexpr ExtendedCommand kExtendedCommands[] = {
    {"FCLASS", "0", "0"},
    {"GMI", "VORN", nullptr},
    {"GMM", kInfoText, nullptr},
    {"GMR", "1.0", nullptr},
    {"GCAP", "+GCAP: +MS", nullptr},
    {"MS", "+MS: V34,1,300,33600,300,33600", nullptr},
};

struct ResultCode {
  const char* word;
  int number;
};
// Indexed by VirtualModem::Result.
constexpr ResultCode kResultCodes[] = {
    {"OK", 0}, {"CONNECT", 1}, {"RING", 2}, {"NO CARRIER", 3},
    {"ERROR", 4}, {"NO DIALTONE", 6}, {"BUSY", 7}, {"NO ANSWER", 8}, {"RINGING", 9},
    {"REFUSED", 36},
};
// From this result-code level on, a caller hears of each ring of the far end.
constexpr int kRingingLevel = 3;

struct SpeedCode {
  int32_t speed;
  int number;
};
// The numeric CONNECT codes of the extended set; other speeds give 1.
constexpr SpeedCode kConnectCodes[] = {
    {1200, 5}, {2400, 10}, {4800, 11}, {9600, 12}, {14400, 13}, {19200, 14}, {38400, 28},
};

// Reads the decimal number at cmds[*i] (none is 0); false when it is too large.
bool ParseNumber(const std::string& cmds, size_t* i, int* value) {
  int v = 0;
  while (*i < cmds.size() && std::isdigit(static_cast<unsigned char>(cmds[*i]))) {
    v = v * 10 + (cmds[*i] - '0');
    ++*i;
    if (v > kRegisterMax) return false;
  }
  *value = v;
  return true;
}

std::string ThreeDigits(int v) {
  std::string s = std::to_string(v);
  return std::string(s.size() < 3 ? 3 - s.size() : 0, '0') + s;
}

}  // namespace

VirtualModem::VirtualModem(PhoneLine& line, std::string number)
    : Station(line, std::move(number)) {
  ResetProfile();
}

void VirtualModem::ResetProfile() {
  echo_ = true;
  quiet_ = false;
  verbose_ = true;
  x_level_ = 4;
  volume_ = 2;
  speaker_ = 1;
  dcd_mode_ = 1;
  dtr_mode_ = 2;
  regs_.fill(0);
  for (const auto& d : kRegisterDefaults) regs_[d.reg] = d.value;
  kept_.resize(std::size(kKeptSettings));
  for (size_t i = 0; i < kept_.size(); ++i) kept_[i] = kKeptSettings[i].initial;
}

bool VirtualModem::SetKept(const std::string& name, int value) {
  const int i = KeptSettingIndex(name);
  if (i < 0 || value > kKeptSettings[i].highest) return false;
  kept_[static_cast<size_t>(i)] = value;
  return true;
}

std::string VirtualModem::ProfileText() const {
  std::string text = "E" + std::to_string(echo_) + " Q" + std::to_string(quiet_) + " V" + std::to_string(verbose_) +
                     " X" + std::to_string(x_level_) + " L" + std::to_string(volume_) + " M" +
                     std::to_string(speaker_) + " &C" + std::to_string(dcd_mode_) + " &D" + std::to_string(dtr_mode_);
  for (size_t i = 0; i < kept_.size(); ++i) text += std::string(" ") + kKeptSettings[i].name + std::to_string(kept_[i]);
  for (const auto& d : kRegisterDefaults) text += " S" + ThreeDigits(d.reg).substr(1) + ":" + ThreeDigits(regs_[d.reg]);
  return text;
}

// "+NAME", "+NAME?", "+NAME=?" or "+NAME=value", up to a ";" or the end.
bool VirtualModem::ExecuteExtended(const std::string& command, int64_t now_us) {
  size_t end = 0;
  while (end < command.size() && std::isalpha(static_cast<unsigned char>(command[end]))) ++end;
  const std::string name = command.substr(0, end), rest = command.substr(end);
  for (const ExtendedCommand& e : kExtendedCommands) {
    if (name != e.name) continue;
    const bool query = rest == "?" || (rest.empty() && e.settable == nullptr);
    if (query) ReportInfo(e.answer, now_us);
    else if (rest == "=?" && e.settable != nullptr) ReportInfo(std::string("(") + e.settable + ")", now_us);
    else if (e.settable == nullptr || rest != std::string("=") + e.settable) return false;
    return true;
  }
  return false;
}

// --- The program's side

void VirtualModem::FromDte(const std::string& bytes, int64_t now_us) {
  Line().AdvanceTo(now_us);
  for (char c : bytes) {
    if (mode_ == Mode::kData) DataByte(static_cast<uint8_t>(c), now_us);
    else CommandByte(static_cast<uint8_t>(c), now_us);
  }
}

std::string VirtualModem::ToDte(int64_t now_us) {
  Line().AdvanceTo(now_us);
  std::string bytes;
  while (!out_.empty() && out_.front().at_us <= now_us) {
    bytes += out_.front().byte;
    out_.pop_front();
  }
  return bytes;
}

int64_t VirtualModem::NextOutputMicros() const {
  return out_.empty() ? kLineNever : out_.front().at_us;
}

size_t VirtualModem::Room(int64_t now_us) const {
  if (mode_ != Mode::kData || connect_speed_ <= 0) return kBufferBytes;
  int64_t pending_us = std::max<int64_t>(0, tx_free_at_us_ - now_us);
  if (data_buffer_bytes_ > 0) {
    const int64_t pending = (pending_us * connect_speed_ + kBitMicrosPerByte - 1) / kBitMicrosPerByte;
    return static_cast<size_t>(std::max<int64_t>(0, data_buffer_bytes_ - pending));
  }
  if (pending_us >= kTransmitBufferUs) return 0;
  int64_t bytes = (kTransmitBufferUs - pending_us) * connect_speed_ / kBitMicrosPerByte;
  return static_cast<size_t>(std::max<int64_t>(1, bytes));
}

size_t VirtualModem::RoomWorthReading(int64_t us) const {
  if (mode_ != Mode::kData || connect_speed_ <= 0) return 1;
  const int64_t carried = us * connect_speed_ / kBitMicrosPerByte;
  const int64_t whole =
      data_buffer_bytes_ > 0 ? data_buffer_bytes_ : kTransmitBufferUs * connect_speed_ / kBitMicrosPerByte;
  return static_cast<size_t>(std::max<int64_t>(1, std::min(carried, whole)));
}

void VirtualModem::DeliverTo(Sink sink) {
  sink_ = std::move(sink);
  Line().Watch(this);
}

void VirtualModem::SetDtr(bool up, int64_t now_us) {
  Line().AdvanceTo(now_us);
  if (dtr_ == up) return;
  dtr_ = up;
  Log(now_us, up ? "dtr up" : "dtr down");
  if (up) return;
  prefix_ = Prefix::kNone;
  bool in_call = mode_ != Mode::kCommand && mode_ != Mode::kOffHook;
  switch (dtr_mode_) {
    case 1:  // &D1: back to command mode, the call held
      if (mode_ == Mode::kData) ToCommandMode(now_us);
      break;
    case 2:  // &D2: hang up
    case 3:  // &D3: hang up and reset
      GoOnHook(now_us);
      if (dtr_mode_ == 3) ResetProfile();
      if (in_call) Report(Result::kNoCarrier, now_us);
      break;
    default:  // &D0: DTR is not looked at
      break;
  }
}

// --- Command mode

void VirtualModem::CommandByte(uint8_t c, int64_t now_us) {
  if (mode_ == Mode::kDialling || mode_ == Mode::kAnswering) {
    // The line feed after the command's carriage return is not a key press.
    if (c == regs_[4]) return;
    // A key pressed while the modem waits for carrier gives up the attempt.
    Log(now_us, "attempt given up");
    GoOnHook(now_us);
    Report(Result::kNoCarrier, now_us);
    return;
  }
  // With DTR down under &D2 the modem does not listen.
  if (!dtr_ && dtr_mode_ >= 2) return;
  if (echo_) Emit(std::string(1, static_cast<char>(c)), now_us);
  switch (prefix_) {
    case Prefix::kNone:
      if (c == 'A' || c == 'a') prefix_ = Prefix::kA;
      return;
    case Prefix::kA:
      if (c == 'T' || c == 't') {
        prefix_ = Prefix::kLine;
        typed_.clear();
        overflow_ = false;
      } else if (c != 'A' && c != 'a') {
        prefix_ = Prefix::kNone;
      }
      return;
    case Prefix::kLine:
      break;
  }
  if (c == regs_[3]) {
    prefix_ = Prefix::kNone;
    if (overflow_) Report(Result::kError, now_us);
    else ExecuteLine(typed_, now_us);
  } else if (c == regs_[5]) {
    if (!typed_.empty()) typed_.pop_back();
  } else if (c < 32 || c >= 127) {
    // Line feeds and other control bytes are not part of a command.
  } else if (typed_.size() >= kCommandLineMax) {
    overflow_ = true;
  } else {
    typed_ += static_cast<char>(c);
  }
}

void VirtualModem::ExecuteLine(const std::string& line, int64_t now_us) {
  Log(now_us, "< AT" + line);
  std::string cmds = Upper(line);
  std::erase(cmds, ' ');
  bool final_result = true;
  if (!ExecuteCommands(cmds, &final_result, now_us)) Report(Result::kError, now_us);
  else if (final_result) Report(Result::kOk, now_us);
}

bool VirtualModem::ExecuteCommands(const std::string& cmds, bool* final_result, int64_t now_us) {
  const bool online = mode_ == Mode::kOnlineCommand;
  size_t i = 0;
  while (i < cmds.size()) {
    const Step step = ExecuteCommand(cmds, &i, online, final_result, now_us);
    if (step != Step::kNext) return step == Step::kLast;
  }
  return true;
}

VirtualModem::Step VirtualModem::ExecuteCommand(const std::string& cmds, size_t* i, bool online, bool* final_result,
                                                int64_t now_us) {
  const char c = cmds[(*i)++];
  if ((c == 'D' || c == 'A') && online) return Step::kRefused;
  if (c == 'D') {
    *final_result = false;
    return Dial(cmds.substr(*i), now_us) ? Step::kLast : Step::kRefused;  // the rest of the line is the number
  }
  if (c == 'A') {
    *final_result = false;
    Answer(now_us);
    return Step::kLast;  // the rest of the line is not read
  }
  if (c == '+') {
    const size_t end = std::min(cmds.find(';', *i), cmds.size());
    if (!ExecuteExtended(cmds.substr(*i, end - *i), now_us)) return Step::kRefused;
    *i = end + 1;
    return Step::kNext;
  }
  if (c == '&' || c == '\\' || c == '%') return ExecutePrefixed(c, cmds, i, now_us) ? Step::kNext : Step::kRefused;
  if (c == 'S') return ExecuteRegister(cmds, i, now_us) ? Step::kNext : Step::kRefused;
  int value = 0;
  if (!ParseNumber(cmds, i, &value)) return Step::kRefused;
  return ExecuteBasic(c, value, final_result, now_us);
}

VirtualModem::Step VirtualModem::ExecuteBasic(char c, int value, bool* final_result, int64_t now_us) {
  switch (c) {
    case 'E': if (value > 1) return Step::kRefused; echo_ = value == 1; break;
    case 'Q': if (value > 1) return Step::kRefused; quiet_ = value == 1; break;
    case 'V': if (value > 1) return Step::kRefused; verbose_ = value == 1; break;
    case 'X': if (value > 4) return Step::kRefused; x_level_ = value; break;
    case 'L': if (value > 3) return Step::kRefused; volume_ = value; break;
    case 'M': if (value > 3) return Step::kRefused; speaker_ = value; break;
    case 'I': if (value > 9) return Step::kRefused; ReportInfo(kInfoText, now_us); break;
    case 'H':
      if (value > 1) return Step::kRefused;
      if (value == 0) GoOnHook(now_us);
      else if (mode_ == Mode::kCommand) mode_ = Mode::kOffHook;
      break;
    case 'Z':
      if (value > 1) return Step::kRefused;
      GoOnHook(now_us);
      ResetProfile();
      return Step::kLast;  // the rest of the line is not read
    case 'O':
      if (value > 1 || !ReturnOnline(now_us)) return Step::kRefused;
      *final_result = false;
      return Step::kLast;
    default:
      if (!SetKept(std::string(1, c), value)) return Step::kRefused;
  }
  return Step::kNext;
}

bool VirtualModem::ExecutePrefixed(char prefix, const std::string& cmds, size_t* i, int64_t now_us) {
  if (*i >= cmds.size()) return false;
  const char letter = cmds[(*i)++];
  int value = 0;
  if (!ParseNumber(cmds, i, &value)) return false;
  return prefix == '&' ? ExecuteAmpersand(letter, value, now_us) : SetKept(std::string{prefix, letter}, value);
}

bool VirtualModem::ExecuteRegister(const std::string& cmds, size_t* i, int64_t now_us) {
  int reg = 0, value = 0;
  if (!ParseNumber(cmds, i, &reg) || reg >= kRegisters || *i >= cmds.size()) return false;
  const char op = cmds[(*i)++];
  if (op == '?') {
    ReportInfo(ThreeDigits(regs_[reg]), now_us);
  } else if (op == '=') {
    if (!ParseNumber(cmds, i, &value)) return false;
    regs_[reg] = value;
  } else {
    return false;
  }
  return true;
}

bool VirtualModem::ExecuteAmpersand(char letter, int value, int64_t now_us) {
  switch (letter) {
    case 'C': if (value > 1) return false; dcd_mode_ = value; return true;
    case 'D': if (value > 3) return false; dtr_mode_ = value; return true;
    case 'F': if (value > 0) return false; ResetProfile(); return true;
    case 'V': if (value > 1) return false; ReportInfo(ProfileText(), now_us); return true;
    default: return SetKept(std::string{'&', letter}, value);
  }
}

bool VirtualModem::Dial(const std::string& dial_string, int64_t now_us) {
  std::string number;
  int64_t extra_us = 0;
  for (char c : dial_string) {
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#') number += c;
    else if (c == ',') extra_us += regs_[8] * kMicrosPerSecond;  // a pause while dialling
    else if (c == 'T' || c == 'P' || c == 'W' || c == '@' || c == '!' || c == ';') continue;
    else if (c == '-' || c == '(' || c == ')') continue;
    else return false;
  }
  // Lifting the handset on a ringing line would take that call; the modem drops it.
  if (InCall()) Line().HangUp(*this, now_us);
  mode_ = Mode::kDialling;
  Line().Dial(*this, number, extra_us, now_us);
  StartCarrierWait(now_us);
  return true;
}

void VirtualModem::Answer(int64_t now_us) {
  mode_ = Mode::kAnswering;
  // Nothing ringing: off hook all the same, waiting for a carrier that will not come.
  Line().Answer(*this, now_us);
  StartCarrierWait(now_us);
}

bool VirtualModem::ReturnOnline(int64_t now_us) {
  if (mode_ != Mode::kOnlineCommand) return false;
  mode_ = Mode::kData;
  escape_count_ = 0;
  last_data_in_us_ = now_us;
  Report(Result::kConnect, now_us);
  return true;
}

// --- Data mode

void VirtualModem::DataByte(uint8_t c, int64_t now_us) {
  // "+++" needs a guard time of silence before, between the pluses at most a
  // guard time each, and a guard time of silence after.
  const int64_t guard = GuardMicros();
  const int escape = regs_[2];
  const bool is_escape = escape <= 127 && c == escape;
  const int64_t gap = now_us - last_data_in_us_;
  if (!is_escape) escape_count_ = 0;
  else if (escape_count_ > 0 && gap <= guard) ++escape_count_;
  else escape_count_ = gap >= guard ? 1 : 0;
  if (escape_count_ > 3) escape_count_ = 0;
  uint64_t id = ++escape_id_;
  if (escape_count_ == 3)
    Line().Schedule(now_us + guard, [this, id](int64_t at) { EscapeGuardEnds(id, at); });
  last_data_in_us_ = now_us;

  if (Room(now_us) == 0) return;  // overrun: the byte is lost
  if (tx_free_at_us_ < now_us) {
    tx_free_at_us_ = now_us;
    tx_remainder_ = 0;
  }
  int64_t bit_us = tx_remainder_ + kBitMicrosPerByte;
  tx_free_at_us_ += bit_us / connect_speed_;
  tx_remainder_ = bit_us % connect_speed_;
  Line().SendData(*this, c, tx_free_at_us_);
}

void VirtualModem::EscapeGuardEnds(uint64_t escape_id, int64_t now_us) {
  if (escape_id != escape_id_ || mode_ != Mode::kData) return;
  escape_count_ = 0;
  Log(now_us, "escape");
  ToCommandMode(now_us);
}

void VirtualModem::DataArrives(uint8_t byte, int64_t at_us) {
  if (mode_ != Mode::kData || out_.size() >= kBufferBytes) return;
  Emit(std::string(1, static_cast<char>(byte)), at_us, true);
}

// --- Calls

void VirtualModem::StartCarrierWait(int64_t now_us) {
  uint64_t id = ++attempt_;
  int64_t wait_us = std::max(1, regs_[7]) * kMicrosPerSecond;
  Line().Schedule(now_us + wait_us, [this, id](int64_t at) {
    if (id != attempt_ || (mode_ != Mode::kDialling && mode_ != Mode::kAnswering)) return;
    Log(at, "no carrier within S7");
    GoOnHook(at);
    Report(Result::kNoCarrier, at);
  });
}

void VirtualModem::DialFailed(DialFailure why, int64_t now_us) {
  if (mode_ != Mode::kDialling) return;
  // Below X3 the modem does not know a busy tone, and without X2 or X4 it
  // dials blind: it just waits for a carrier until S7 runs out.
  bool busy = why == DialFailure::kBusy;
  bool heard = busy ? x_level_ >= 3 : (x_level_ == 2 || x_level_ == 4);
  if (!heard) return;
  GoOnHook(now_us);
  Report(busy ? Result::kBusy : Result::kNoDialTone, now_us);
}

void VirtualModem::RingStarts(int64_t now_us) {
  if (last_ring_us_ >= 0 && now_us - last_ring_us_ > kRingCountLapseUs) regs_[kRingCountReg] = 0;
  last_ring_us_ = now_us;
  regs_[kRingCountReg] = std::min(regs_[kRingCountReg] + 1, kRegisterMax);
  Report(Result::kRing, now_us);
  bool listening = dtr_ || dtr_mode_ < 2;
  if (regs_[0] > 0 && regs_[kRingCountReg] >= regs_[0] && mode_ == Mode::kCommand && listening)
    Answer(now_us);
}

void VirtualModem::FarEndRings(int64_t now_us) {
  if (mode_ == Mode::kDialling && x_level_ >= kRingingLevel) Report(Result::kRinging, now_us);
}

// A modem that knows no busy tone hears the line go dead, as after a hang-up.
void VirtualModem::CallRefused(int64_t now_us) {
  if (mode_ != Mode::kDialling) return;
  GoOnHook(now_us);
  Report(x_level_ >= kRingingLevel ? Result::kRefused : Result::kNoCarrier, now_us);
}

void VirtualModem::CarrierUp(int32_t speed, int64_t now_us) {
  if (mode_ != Mode::kDialling && mode_ != Mode::kAnswering) return;
  ++attempt_;
  mode_ = Mode::kData;
  connect_speed_ = speed;
  tx_free_at_us_ = now_us;
  tx_remainder_ = 0;
  last_data_in_us_ = now_us;
  escape_count_ = 0;
  Report(Result::kConnect, now_us);
}

void VirtualModem::FarEndHungUp(int64_t now_us) {
  if (mode_ == Mode::kCommand || mode_ == Mode::kOffHook) return;
  Log(now_us, "carrier lost");
  GoOnHook(now_us);
  Report(Result::kNoCarrier, now_us);
}

void VirtualModem::GoOnHook(int64_t now_us) {
  ++attempt_;
  ++escape_id_;
  escape_count_ = 0;
  // On hook already, a call that only rings here is left ringing.
  if (mode_ != Mode::kCommand) Line().HangUp(*this, now_us);
  mode_ = Mode::kCommand;
  connect_speed_ = 0;
  DropDataAfter(now_us);
}

void VirtualModem::ToCommandMode(int64_t now_us) {
  mode_ = Mode::kOnlineCommand;
  DropDataAfter(now_us);
  Report(Result::kOk, now_us);
}

// Bytes still on the wire when the call ends or the modem stops listening are lost.
void VirtualModem::DropDataAfter(int64_t at_us) {
  while (!out_.empty() && out_.back().data && out_.back().at_us > at_us) out_.pop_back();
}

// --- Output

void VirtualModem::Emit(const std::string& bytes, int64_t at_us, bool data) {
  // Never ahead of what already waits: the program reads in order.
  if (!out_.empty()) at_us = std::max(at_us, out_.back().at_us);
  for (char c : bytes) {
    if (out_.size() >= kBufferBytes) return;
    out_.push_back(Out{at_us, c, data});
  }
}

std::string VirtualModem::ResultWord(Result result) const {
  if (result == Result::kConnect && x_level_ > 0)
    return std::string("CONNECT ") + std::to_string(connect_speed_);
  return kResultCodes[static_cast<int>(result)].word;
}

int VirtualModem::ResultNumber(Result result) const {
  if (result == Result::kConnect && x_level_ > 0)
    for (const auto& s : kConnectCodes)
      if (s.speed == connect_speed_) return s.number;
  return kResultCodes[static_cast<int>(result)].number;
}

void VirtualModem::Report(Result result, int64_t now_us) {
  if (quiet_) return;
  std::string word = ResultWord(result);
  Log(now_us, "> " + word);
  const char cr = static_cast<char>(regs_[3]), lf = static_cast<char>(regs_[4]);
  if (verbose_) Emit(std::string{cr, lf} + word + std::string{cr, lf}, now_us);
  else Emit(std::to_string(ResultNumber(result)) + cr, now_us);
}

void VirtualModem::ReportInfo(const std::string& text, int64_t now_us) {
  const char cr = static_cast<char>(regs_[3]), lf = static_cast<char>(regs_[4]);
  Emit(verbose_ ? std::string{cr, lf} + text + std::string{cr, lf} : text + std::string{cr, lf}, now_us);
}

void VirtualModem::Log(int64_t at_us, const std::string& what) { Line().Log(at_us, Number(), what); }

int64_t VirtualModem::GuardMicros() const { return regs_[12] * kGuardUnitUs; }

}  // namespace vorn
