#include "session/modem.h"

#include <cerrno>
#include <cstring>

#include "platform/host.h"
#include "screen/screen.h"
#include "session/config.h"
#include "session/log.h"
#include "session/program.h"
#include "util/runpart.h"
#include "session/statusscreen.h"
#include "util/dos.h"
#include "util/timing.h"
#include "util/keys.h"
#include "util/weekday1.h"

namespace vorn {

namespace {

// The kit's own state: whether it knows a port yet, the carrier mode, and
// one character read ahead by ComCharReady.
ModemState& Kit() { return CurrentPart<ModemState>::Get(); }

// --- InitModem's texts, with the padding each program gives them.
struct InitTexts {
  const char* opening;
  const char* sending;
  const char* waiting;
  const char* got_error;
  const char* got_ok;
  int sweep_to_hz;  // the alarm sweeps go from 7500 Hz down to this
};

constexpr InitTexts kHostInit = {
    "Opening port...",
    "Sending init string...                        ",       // 46
    "Waiting for OK...                             ",       // 46
    "Received ERROR                          ",             // 40
    "Received OK...                             ",          // 43
    50,
};
constexpr InitTexts kCallInit = {
    "Opening port...                                    ",  // 51
    "Sending init string...          ",                     // 32
    "Waiting for OK...                ",                    // 33
    "Received ERROR - continuing                ",          // 43
    "Received OK...                                ",       // 46
    500,
};

// Vorn Host waits this long after INIT; Vorn Call waits DELAY.
constexpr int kHostInitTicks = 18;
// The hang-up after a session: ticks of DTR low (at least a second: WaitTicks
// may come a tick short), then of the modem's last words thrown away (at
// least 3 seconds).
constexpr int kDtrDropTicks = 20;
constexpr int kHangUpSettleTicks = 56;

constexpr const char* kContinuingLogLine = "Modem returned ERROR - continuing regardless";
constexpr const char* kPressAnyKeyModem = "Press any key....";

// A fatal modem window: its rows, the log line and whether it is written
// before the key (else after it).
struct ModemWindow {
  std::vector<FatalLine> lines;
  const char* log_line;
  bool log_before_key;
};

const ModemWindow kHostNoReply = {
    {{8, "Can't get OK from Modem"},
     {10, "Check VornHost.Cfg for:"},
     {11, "PORT and IRQ settings"},
     {13, "Check your modem power supply"},
     {14, "and serial cable."}},
    "Modem would not return OK",
    true,
};
const ModemWindow kCallNoReply = {
    {{8, "Can't get response from Modem"},
     {10, "Check VornCall.Cfg for:"},
     {11, "PORT and IRQ settings"},
     {13, "Check your modem power supply"},
     {14, "and serial cable."}},
    "Modem refused to respond",
    true,
};
const ModemWindow kHostRefusal = {
    {{8, "Expected OK from Modem, but"},
     {9, "instead got ERROR"},
     {11, "Check the INIT string"},
     {12, "in VornHost.cfg"},
     {13, "(see your modem manual)"}},
    "Modem returned ERROR",
    true,
};
const ModemWindow kCallRefusal = {
    {{8, "Expected OK from Modem, but"},
     {9, "instead got ERROR"},
     {11, "Check VornCall.Cfg for:"},
     {12, "INIT string"},
     {13, "(see your modem manual)"}},
    "Modem echoed ERROR",
    false,
};

bool IsHost() { return CurrentProgram() == Program::kHost; }

const InitTexts& Texts() { return IsHost() ? kHostInit : kCallInit; }

void AlarmSweep() {
  if (TheSettings().alarm) SpeakerSweep(kModemSweepHz, Texts().sweep_to_hz);
}

// The window in the status colours, then the end of the program.
[[noreturn]] void ModemFailure(const ModemWindow& window) {
  SpeakerSweep(kModemSweepHz, kSweepEndHz);
  FatalWindow();
  ShowFatalLines(window.lines, StatusAttr(), kPressAnyKeyModem);
  if (window.log_before_key) WriteLogLine(window.log_line);
  WaitForAnyKey();
  if (!window.log_before_key) WriteLogLine(window.log_line);
  EndProgram();
}

// A device name as the window can hold it: its end, when it is too long.
std::string DeviceLine(const std::string& device) {
  constexpr size_t kWidth = 40;
  constexpr char kCut[] = "...";
  if (device.size() <= kWidth) return device;
  return kCut + device.substr(device.size() - (kWidth - sizeof kCut + 1));
}

std::string ComName(int port) { return "COM" + std::to_string(port); }

// Another program has the port: two programs on one modem take each other's
// replies for rings. The window names the program that holds it; a device
// opened exclusively by a program that keeps no lock file names none.
[[noreturn]] void PortInUse(int port, int holder, const std::string& holder_name) {
  const std::string com = ComName(port);
  std::vector<FatalLine> lines;
  std::string log_line;
  if (holder > 0) {
    const std::string in_use = com + " is in use by another program";
    const std::string process = "(process " + std::to_string(holder) + ")";
    const std::string who = holder_name.empty() ? process : holder_name + " " + process;
    lines = {{8, in_use}, {9, who}};
    log_line = in_use + ": " + who;
  } else {
    const std::string held = com + " is held open exclusively by";
    const std::string no_lock = "a program that keeps no lock file";
    lines = {{8, held}, {9, no_lock}};
    log_line = held + " " + no_lock;
  }
  lines.push_back({10, DeviceLine(TheLine().SerialDevice(port))});
  lines.push_back({12, "End that program first."});
  ModemFailure(ModemWindow{lines, log_line.c_str(), true});
}

// The device went away under the program (unplugged, its virtual modem
// ended): the program ends, so that whoever runs it can start it again.
[[noreturn]] void ModemWentAway() {
  const std::string log_line = "The modem on " + ComName(Kit().port) + " went away at " + TimeText();
  ModemFailure(ModemWindow{{{8, "The modem on " + ComName(Kit().port) + " went away"},
                            {9, DeviceLine(TheLine().SerialDevice(Kit().port))},
                            {11, "Check your modem power supply"},
                            {12, "and serial cable."}},
                           log_line.c_str(),
                           true});
}

void EndIfGone() {
  if (Kit().kit_opened && TheLine().SerialGone()) ModemWentAway();
}

bool Contains(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

// ESC ends the program; any other key (an extended one with its scan code) is dropped.
void PollKeyboard() {
  if (ReadOneKey() == kKeyEscape) EndProgram();
}

}  // namespace

// --- The serial kit

void ComOpen(int port, int32_t baud) {
  Kit().ahead = kNoCharacter;
  Kit().port = port;
  const int err = TheLine().SerialOpen(port, baud);
  if (err == EBUSY) PortInUse(port, TheLine().SerialHolder(), TheLine().SerialHolderName());
  if (err != 0 && Kit().port_worked) ModemWentAway();
  // A port that cannot be opened at all shows as a modem that never answers;
  // the notice and the log say why.
  if (err != 0) {
    const std::string why = ComName(port) + ": cannot open " + TheLine().SerialDevice(port) + ": " + std::strerror(err);
    TheConsole().Notice(why);
    WriteLogLine(why);
  }
  Kit().port_worked = Kit().port_worked || err == 0;
  Kit().kit_opened = true;
  Kit().carrier_mode = kCarrierRequired;
}

void ComSetCarrierMode(int mode) { Kit().carrier_mode = mode; }

void ComSendString(const std::string& text) {
  EndIfGone();
  if (Kit().kit_opened) TheLine().SerialWrite(text);
  EndIfGone();  // a write is often what finds it gone
}

int ComCharReady() {
  EndIfGone();
  if (!Kit().kit_opened || Kit().carrier_mode != kCarrierIgnored) return 0;
  if (Kit().ahead == kNoCharacter) Kit().ahead = TheLine().SerialRead();
  return Kit().ahead == kNoCharacter ? 0 : 1;
}

int ComReadChar() {
  if (ComCharReady() == 0) return 0;
  const int c = Kit().ahead;
  Kit().ahead = kNoCharacter;
  return c;
}

void ComFlushInput() {
  Kit().ahead = kNoCharacter;
  if (Kit().kit_opened) TheLine().SerialFlushInput();
}

void ComSetDTR(int on) {
  if (Kit().kit_opened) TheLine().SerialSetDTR(on != 0);
}

void ComClose() {
  Kit().ahead = kNoCharacter;
  if (Kit().kit_opened) TheLine().SerialClose();
}

// --- Modem operations

void OpenModemPort() {
  const Settings& s = TheSettings();
  ComOpen(s.port, s.baud);
  NotePortOpened();
  ComSetCarrierMode(kCarrierIgnored);
}

void SendModemCommand(const std::string& text) { ComSendString(text + kCommandEnd); }

std::string WaitForModemReply(int limit_seconds, const std::vector<std::string>& words, bool poll_keys) {
  const int64_t limit = static_cast<int64_t>(limit_seconds) * kMicrosPerSecond;
  return WaitForModemReplyUntil(TheClock().MonotonicMicros() + limit, words, poll_keys);
}

std::string WaitForModemReplyUntil(int64_t end_us, const std::vector<std::string>& words, bool poll_keys) {
  // The first moment at which the end has passed.
  const int64_t deadline = end_us + 1;
  std::string& response = Kit().ResponseText;
  response.clear();
  // A key the wait does not take is left for later; it must not wake it.
  const int wanted = poll_keys ? kWakeSerial | kWakeKey : kWakeSerial;
  for (;;) {
    const bool took = ComCharReady() != 0;
    if (took) response += static_cast<char>(ComReadChar());
    if (response.size() > 2 * kReplyKeptBytes) response.erase(0, response.size() - kReplyKeptBytes);
    if (TheClock().MonotonicMicros() > end_us) return std::string();
    // Every pass adds at most one character and looks, so a word that is in
    // the text ends at its last character: the same answer as a search of the
    // whole text, without its cost growing with a flood.
    for (const std::string& word : words)
      if (response.ends_with(word)) return word;
    if (poll_keys) PollKeyboard();
    if (took) continue;
    if (TheClock().PendingSignal() != 0) EndProgram();
    IdleWaitFor(deadline, wanted);
  }
}

void InitModem() {
  const Settings& s = TheSettings();
  const InitTexts& texts = Texts();
  ShowStatus(texts.opening);
  OpenModemPort();
  ShowStatus(texts.sending);
  AlarmSweep();
  SendModemCommand(s.init);
  WaitTicks(IsHost() ? kHostInitTicks : s.delay);
  ShowStatus(texts.waiting);
  AlarmSweep();
  const std::string word = WaitForModemReply(kModemTimeoutSeconds, {kReplyError, kReplyOk}, false);
  if (word.empty()) ModemFailure(IsHost() ? kHostNoReply : kCallNoReply);
  if (word == kReplyError) {
    if (!s.cont_on_error) ModemFailure(IsHost() ? kHostRefusal : kCallRefusal);
    WriteLogLine(kContinuingLogLine);
  }
  // The last text that applies stays on the status line.
  const std::string& response = Kit().ResponseText;
  if (Contains(response, kReplyError)) ShowStatus(texts.got_error);
  if (Contains(response, kReplyOk)) ShowStatus(texts.got_ok);
  AlarmSweep();
}

void HangUp() { SendModemCommand(kHangUpCommand); }

void HangUpLine() {
  ComSetDTR(0);
  WaitTicks(kDtrDropTicks);
  ComSetDTR(1);
  HangUp();
  WaitTicks(kHangUpSettleTicks);
  ComFlushInput();
}


}  // namespace vorn
