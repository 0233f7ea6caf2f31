// Modem control: the serial kit, the modem commands, the wait for a reply and
// the start-up modem initialisation of both programs.
//
// The programs were built on an interrupt-driven serial kit with eight
// operations (ComOpen ... ComClose); they are kept here as thin procedures
// over the host's serial port, so the rest of the code keeps the kit's rules:
// every opening sets the carrier mode back and must be followed by
// ComSetCarrierMode(0), which OpenModemPort does; received characters wait
// in the port until a read, a flush or a close.
//
// A reply from the modem is gathered one character per pass into
// ResponseText, nothing stripped (the echo of the command, CR and LF stay in),
// and searched for whole words with a plain, case-sensitive search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// --- Commands (each is sent followed by CR LF)
constexpr const char* kCommandEnd = "\r\n";
constexpr const char* kAnswerCommand = "ATA";
constexpr const char* kDialCommand = "ATDT";  // followed by NUMBER
constexpr const char* kHangUpCommand = "ATH0";

// --- Reply words
constexpr const char* kReplyOk = "OK";
constexpr const char* kReplyError = "ERROR";
constexpr const char* kReplyConnect = "CONNECT";
constexpr const char* kReplyBusy = "BUSY";
constexpr const char* kReplyNoDialtone = "NO DIALTONE";
// Reported by many modems (at X3 and above) as the far end starts each ring.
constexpr const char* kReplyRinging = "RINGING";
constexpr const char* kReplyNoCarrier = "NO CARRIER";
constexpr const char* kReplyNoAnswer = "NO ANSWER";
// The far machine of a virtual line refused the call (its secret is another).
constexpr const char* kReplyRefused = "REFUSED";

// The limit for the modem's reply to INIT.
constexpr int kModemTimeoutSeconds = 10;

// --- The serial kit
// Carrier modes: 0 ignores carrier detect; 2, which every ComOpen sets,
// reports no waiting character without a carrier (the host reports no
// carrier, so in mode 2 nothing is ever seen).
constexpr int kCarrierIgnored = 0;
constexpr int kCarrierRequired = 2;

// Opens COM port at baud (8N1, no flow control, DTR and RTS up, input
// emptied) and sets carrier mode 2. Reports nothing: a port that cannot be
// opened shows only as a modem that never answers.
void ComOpen(int port, int32_t baud);
void ComSetCarrierMode(int mode);
// Sends text as it is (the caller adds CR LF); returns when it has gone out.
void ComSendString(const std::string& text);
// 1 when at least one received character waits, else 0.
int ComCharReady();
// The oldest waiting character (0-255), removed; 0 when none waits.
int ComReadChar();
// Throws away every received character still waiting.
void ComFlushInput();
// 0 drops DTR, anything else raises it. Does nothing before the first ComOpen.
void ComSetDTR(int on);
// Closes the port: line settings back, DTR as last set, nothing received
// until the next ComOpen. A second close does no harm; before the first
// ComOpen it does nothing.
void ComClose();

// --- Modem operations
// The modem's reply as the last wait gathered it: its last kReplyKeptBytes
// at the least, never more than twice that. Only the tail can still complete
// a word, so a modem that floods the line cannot fill the memory.
constexpr size_t kReplyKeptBytes = 512;

// ComOpen with PORT and BAUD of the settings, then carrier mode 0. Every
// opening of the port goes through here.
void OpenModemPort();
// text followed by CR LF.
void SendModemCommand(const std::string& text);
// Waits up to limit_seconds (on the monotonic clock, so midnight does not
// stretch it) for one of words in ResponseText, which starts empty. Each pass
// takes at most one character, then tests the time-out, then the words in
// the order given; with poll_keys, ESC ends the program (EndProgram) and
// other keys are dropped. Returns the word found, or the empty text on a
// time-out: a reply completed in the pass in which the limit passes is no reply.
std::string WaitForModemReply(int limit_seconds, const std::vector<std::string>& words, bool poll_keys);
// The same wait, timed out once the monotonic clock has passed end_us.
std::string WaitForModemReplyUntil(int64_t end_us, const std::vector<std::string>& words, bool poll_keys);
// The start-up modem initialisation of the running program: opens the port,
// sends INIT and waits for "OK"; ends the program in its no-reply or refusal
// window, unless CONTONERROR lets an "ERROR" pass.
void InitModem();
// "ATH0" followed by CR LF; no reply is awaited.
void HangUp();
// Ends the call after a session, whatever the modem still thinks of it: DTR
// low for at least a second (a modem set to &D2 hangs up on that, also one
// still online, which would take "ATH0" for data), DTR up again, "ATH0", and
// what the modem says in the next 3 seconds (NO CARRIER, OK, the echo) thrown
// away, so that it is never taken for a ring.
void HangUpLine();
// DTR held low at least this long, also when the program ends.
constexpr int64_t kDtrDropMicros = 1000000;

// What the serial kit and the reply waits keep in a run; as a program
// starts: the port never opened, nothing held, ResponseText empty.
constexpr int kNoCharacter = -1;
struct ModemState {
  bool kit_opened = false;  // the kit knows a port
  int carrier_mode = kCarrierRequired;
  int ahead = kNoCharacter;  // a character ComCharReady read ahead
  int port = 0;
  bool port_worked = false;  // an open of the port succeeded in this run
  std::string ResponseText;
};

}  // namespace vorn
