// A virtual Hayes modem on the virtual phone line.
//
// The program side is a byte stream, as on a serial port: the program writes
// AT commands (or data, once connected) with FromDte and reads echo, result
// codes, RING and data with ToDte. Command mode follows the Hayes set the
// programs use: E, Q, V, X, L, M, H, A, D, O, Z, &F, &C, &D, I and the
// S-registers; several commands on one line, blanks ignored, anything unknown
// answered ERROR. In data mode bytes cross the line paced at the connect
// speed, ten bits a byte; "+++" between two guard times returns to command
// mode. Dropping DTR (closing the port) hangs up under &D2.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "modem/phoneline.h"

namespace vorn {

class VirtualModem : public Station {
 public:
  enum class Mode {
    kCommand,        // on hook, taking commands
    kOffHook,        // ATH1: line held, no call
    kDialling,       // ATD: waiting for the far end to answer and for carrier
    kAnswering,      // ATA: off hook, waiting for carrier
    kData,           // connected, bytes pass
    kOnlineCommand,  // connected, taking commands after "+++"
  };
  // Receives what the modem sends the program, as it comes due (scripted parties).
  using Sink = std::function<void(const std::string& bytes, int64_t now_us)>;

  static constexpr int kRegisters = 100;
  // The most bytes waiting for the program; beyond that they are lost.
  static constexpr size_t kBufferBytes = 64 * 1024;
  // The transmit buffer holds half a second of line time; bytes written
  // beyond it are lost, as on a real modem driven without flow control.
  static constexpr int64_t kTransmitBufferUs = 500000;

  VirtualModem(PhoneLine& line, std::string number);

  // --- The program's side of the serial port
  // Bytes the program wrote at now_us.
  void FromDte(const std::string& bytes, int64_t now_us);
  // The bytes that have reached the program by now_us.
  std::string ToDte(int64_t now_us);
  // DTR as the program sets it; opening the port raises it, closing drops it.
  void SetDtr(bool up, int64_t now_us);
  // When the next byte for the program is due; kLineNever when none waits.
  int64_t NextOutputMicros() const;
  // Bytes the modem would take now without losing any (data mode pacing);
  // outside data mode, kBufferBytes.
  size_t Room(int64_t now_us) const;
  // Room worth a read: what the line carries in us (at least a byte), or the
  // whole buffer when that holds less; outside data mode, a byte.
  size_t RoomWorthReading(int64_t us) const;
  // Hands every byte for the program to sink as it comes due, instead of
  // ToDte; an empty sink lets them go.
  void DeliverTo(Sink sink);

  // --- State, for tests and the transcript
  Mode CurrentMode() const { return mode_; }
  bool Dtr() const { return dtr_; }
  int Register(int n) const { return n >= 0 && n < kRegisters ? regs_[n] : -1; }
  int32_t ConnectSpeed() const { return connect_speed_; }
  // What the modem holds between its port and the line in a call, in bytes;
  // 0: half a second of line time.
  void SetDataBuffer(int64_t bytes) { data_buffer_bytes_ = bytes; }

 protected:
  bool HasModem() const override { return true; }
  bool OffHook() const override { return mode_ != Mode::kCommand; }
  void DialFailed(DialFailure why, int64_t now_us) override;
  void RingStarts(int64_t now_us) override;
  void FarEndRings(int64_t now_us) override;
  void CallRefused(int64_t now_us) override;
  void CarrierUp(int32_t speed, int64_t now_us) override;
  void FarEndHungUp(int64_t now_us) override;
  void DataArrives(uint8_t byte, int64_t at_us) override;

 private:
  friend class PhoneLine;
  struct Out {
    int64_t at_us;
    char byte;
    bool data;  // from the far end, not the modem's own words
  };
  enum class Result { kOk, kConnect, kRing, kNoCarrier, kError, kNoDialTone, kBusy, kNoAnswer, kRinging, kRefused };

  // Command mode
  void CommandByte(uint8_t c, int64_t now_us);
  void ExecuteLine(const std::string& line, int64_t now_us);
  // Runs the commands of one line after "AT"; false on the first it refuses.
  // *final_result is cleared by commands that report later (A, D).
  bool ExecuteCommands(const std::string& cmds, bool* final_result, int64_t now_us);
  // What one command leaves for the rest of the line: read on, nothing more
  // read (the line succeeds), or refused.
  enum class Step { kNext, kLast, kRefused };
  // The command at cmds[*i], *i moved past it; online: the line was typed in
  // online command mode.
  Step ExecuteCommand(const std::string& cmds, size_t* i, bool online, bool* final_result, int64_t now_us);
  // A one-letter command with its number (E1, H0, Z, ...).
  Step ExecuteBasic(char c, int value, bool* final_result, int64_t now_us);
  // &, \ and % commands: their letter and number at cmds[*i].
  bool ExecutePrefixed(char prefix, const std::string& cmds, size_t* i, int64_t now_us);
  // S commands after the S: "n?" reports register n, "n=v" sets it.
  bool ExecuteRegister(const std::string& cmds, size_t* i, int64_t now_us);
  bool ExecuteAmpersand(char letter, int value, int64_t now_us);
  // An extended command (after its "+"): false when it is refused.
  bool ExecuteExtended(const std::string& command, int64_t now_us);
  // Sets a setting that changes nothing here; false for one not known or out of range.
  bool SetKept(const std::string& name, int value);
  // What AT&V shows: the profile and the registers with a default.
  std::string ProfileText() const;
  bool Dial(const std::string& dial_string, int64_t now_us);
  void Answer(int64_t now_us);
  bool ReturnOnline(int64_t now_us);
  void ResetProfile();

  // Data mode
  void DataByte(uint8_t c, int64_t now_us);
  void EscapeGuardEnds(uint64_t escape_id, int64_t now_us);

  // Calls
  void StartCarrierWait(int64_t now_us);
  void GoOnHook(int64_t now_us);
  void ToCommandMode(int64_t now_us);
  void DropDataAfter(int64_t at_us);

  // Output
  void Emit(const std::string& bytes, int64_t at_us, bool data = false);
  void Report(Result result, int64_t now_us);
  void ReportInfo(const std::string& text, int64_t now_us);
  std::string ResultWord(Result result) const;
  int ResultNumber(Result result) const;
  void Log(int64_t at_us, const std::string& what);
  int64_t GuardMicros() const;

  Mode mode_ = Mode::kCommand;
  bool dtr_ = true;
  // Profile
  bool echo_ = true, quiet_ = false, verbose_ = true;
  int x_level_ = 4, volume_ = 2, speaker_ = 1, dcd_mode_ = 1, dtr_mode_ = 2;
  std::array<int, kRegisters> regs_{};
  std::vector<int> kept_;  // the settings that change nothing, in their table's order
  // Command line being typed
  enum class Prefix { kNone, kA, kLine } prefix_ = Prefix::kNone;
  std::string typed_;
  bool overflow_ = false;
  // Calls and data
  uint64_t attempt_ = 0;  // carrier waits of earlier attempts no longer count
  int32_t connect_speed_ = 0;
  int64_t data_buffer_bytes_ = 0;
  int64_t tx_free_at_us_ = 0;      // when the line has sent what it holds
  int64_t tx_remainder_ = 0;       // bit-microsecond rest, so pacing does not drift
  int64_t last_data_in_us_ = 0;    // the last byte from the program in data mode
  int escape_count_ = 0;
  uint64_t escape_id_ = 0;
  int64_t last_ring_us_ = -1;
  std::deque<Out> out_;
  Sink sink_;
};

}  // namespace vorn
