#include "session/config.h"

#include <array>
#include <limits>

#include "platform/host.h"
#include "screen/screen.h"
#include "screen/windman.h"
#include "session/log.h"
#include "util/dos.h"
#include "util/strip2.h"
#include "util/textops.h"
#include "util/timing.h"
#include "util/keys.h"

namespace vorn {

namespace {

Settings g_settings;

constexpr int16_t kShortMin = -32768;
constexpr int16_t kShortMax = 32767;
constexpr int64_t kLongMin = -2147483648LL;
constexpr int64_t kLongMax = 2147483647LL;
constexpr char kDosEndOfFile = 0x1A;
constexpr const char* kLogFileName = "Vorn.log";

std::string Strip(const std::string& text) { return STRIP2(text); }

// --- The value rules. key_len is the length of the key the line belongs to.

// rest: after the key, stripped.
std::string Rest(const std::string& line, size_t key_len) { return Strip(line.substr(key_len)); }

// rest+1: the character right after the key is skipped.
std::string RestPlusOne(const std::string& line, size_t key_len) {
  return line.size() > key_len + 1 ? Strip(line.substr(key_len + 1)) : std::string();
}

// word: after the last blank (only code 32 counts), or the whole line.
std::string Word(const std::string& line) {
  size_t blank = line.rfind(' ');
  return Strip(blank == std::string::npos ? line : line.substr(blank + 1));
}

// last N: the line's last n characters, stripped.
std::string Last(const std::string& line, size_t n) {
  return Strip(line.size() > n ? line.substr(line.size() - n) : line);
}

// Y and N: the line's last character, in upper case.
bool EndsIn(const std::string& line, char upper) { return !line.empty() && Upper(line.back()) == upper; }

// dir: the word, ending in a backslash.
std::string Dir(const std::string& line) {
  std::string dir = Word(line);
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

int Short(const std::string& text) { return static_cast<int>(ConfigNumber(text, kShortMin, kShortMax)); }

// --- The keys

struct Key {
  const char* name;
  bool host, call;  // which programs read it
  // Takes the value; returns kConfigOk or kConfigInvalidBuffer.
  int (*apply)(const std::string& line, size_t key_len, Program program, Settings* s);
};

// Switches one flag on; never off.
void SwitchOn(bool* flag, bool on) {
  if (on) *flag = true;
}

const std::array<Key, 27> kKeys = {{
    {"INIT", true, true,
     [](const std::string& l, size_t k, Program, Settings* s) { s->init = Rest(l, k); return kConfigOk; }},
    {"PORT", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { s->port = Short(Last(l, 1)); return kConfigOk; }},
    {"IRQ", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { s->irq = Short(Last(l, 1)); return kConfigOk; }},
    {"BAUD", true, true,
     [](const std::string& l, size_t, Program, Settings* s) {
       s->baud = static_cast<int32_t>(ConfigNumber(Last(l, 6), kLongMin, kLongMax));
       return kConfigOk;
     }},
    {"BUFFER", true, true,
     [](const std::string& l, size_t, Program, Settings* s) {
       s->buffer = Short(Last(l, 4));
       return ValidBufferSize(s->buffer) ? kConfigOk : kConfigInvalidBuffer;
     }},
    {"RECEIVEDIR", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { s->receive_dir = Upper(Dir(l)); return kConfigOk; }},
    {"PROTOCOLPATH", true, true,
     [](const std::string& l, size_t, Program p, Settings* s) {
       s->protocol_dir = p == Program::kHost ? Upper(Dir(l)) : Dir(l);
       return kConfigOk;
     }},
    {"SENDFILE", true, true,
     [](const std::string& l, size_t k, Program, Settings* s) {
       SplitSendSpecs(Upper(Rest(l, k)), s);
       return kConfigOk;
     }},
    {"DELAY", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { s->delay = Short(Last(l, 4)); return kConfigOk; }},
    {"RINGBACK", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { SwitchOn(&s->ringback_off, EndsIn(l, 'N')); return kConfigOk; }},
    {"ALARM", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { SwitchOn(&s->alarm, EndsIn(l, 'Y')); return kConfigOk; }},
    {"HANDSHAKE", true, true,
     [](const std::string& l, size_t, Program, Settings* s) {
       std::string word = Upper(Last(l, 4));
       SwitchOn(&s->handshake_hard, word == "HARD");
       SwitchOn(&s->handshake_soft, word == "SOFT");
       SwitchOn(&s->handshake_none, word == "NONE");
       return kConfigOk;
     }},
    {"TIMEOUT", true, true,
     [](const std::string& l, size_t k, Program, Settings* s) { s->timeout = Short(Rest(l, k)); return kConfigOk; }},
    {"OVERWRITE", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { SwitchOn(&s->overwrite, EndsIn(l, 'Y')); return kConfigOk; }},
    {"KEEPPARTIAL", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { SwitchOn(&s->keep_partial, EndsIn(l, 'Y')); return kConfigOk; }},
    {"RESUMEABORTED", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { SwitchOn(&s->resume_aborted, EndsIn(l, 'Y')); return kConfigOk; }},
    {"CONTONERROR", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { SwitchOn(&s->cont_on_error, EndsIn(l, 'Y')); return kConfigOk; }},
    {"WINDOW", true, true,
     [](const std::string& l, size_t k, Program, Settings* s) {
       s->window = Upper(Last(l, 4)) == "NONE" ? 0 : Short(RestPlusOne(l, k));
       return kConfigOk;
     }},
    {"LOG", true, true,
     [](const std::string& l, size_t, Program, Settings* s) {
       s->log_on = true;
       s->log_dir = Dir(l);
       s->log_file = s->log_dir + kLogFileName;
       return kConfigOk;
     }},
    {"USERAMDRIVE", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { SwitchOn(&s->no_ram_drive, EndsIn(l, 'N')); return kConfigOk; }},
    {"NUMBER", false, true,
     [](const std::string& l, size_t k, Program, Settings* s) { s->number = Rest(l, k); return kConfigOk; }},
    {"SENDTIME", false, true,
     [](const std::string& l, size_t, Program, Settings* s) { s->send_time = Last(l, 5); return kConfigOk; }},
    {"RINGONCE", false, true,
     [](const std::string& l, size_t, Program, Settings* s) { SwitchOn(&s->ring_once, EndsIn(l, 'Y')); return kConfigOk; }},
    {"RINGTIME", false, true,
     [](const std::string& l, size_t k, Program, Settings* s) { s->ring_time = Short(Rest(l, k)); return kConfigOk; }},
    {"PASSWORD", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { s->password = Word(l); return kConfigOk; }},
    {"NAME", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { SwitchOn(&s->name, EndsIn(l, 'Y')); return kConfigOk; }},
    {"DEBUG", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { SwitchOn(&s->debug, EndsIn(l, 'Y')); return kConfigOk; }},
}};

bool ReadsKey(const Key& key, Program program) { return program == Program::kHost ? key.host : key.call; }

// A line belongs to a key when its first characters, in upper case, are the key.
bool BelongsTo(const std::string& line, const std::string& key) {
  if (line.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (Upper(line[i]) != key[i]) return false;
  return true;
}

}  // namespace

Settings& TheSettings() { return g_settings; }
void ResetSettings() { g_settings = Settings(); }

int DefaultIrq(int port) {
  switch (port) {
    case 1: case 3: return 4;
    case 2: case 4: return 3;
    default: return 0;
  }
}

bool ValidBufferSize(int value) { return value == 512 || value == 1024 || value == 2048 || value == 4096; }

int64_t ConfigNumber(const std::string& text, int64_t lo, int64_t hi) {
  constexpr uint64_t kTooBig = 1ULL << 62;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  auto is_digit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  uint64_t whole = 0;
  bool any_digit = false, too_big = false;
  for (; is_digit(i); ++i) {
    any_digit = true;
    whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
    if (whole > kTooBig) too_big = true, whole = kTooBig;
  }
  // The fraction only decides the rounding: above, below or exactly at a half.
  int first = -1;
  bool rest_nonzero = false;
  if (i < text.size() && text[i] == '.') {
    for (++i; is_digit(i); ++i) {
      any_digit = true;
      int d = text[i] - '0';
      if (first < 0) first = d;
      else if (d != 0) rest_nonzero = true;
    }
  }
  if (!any_digit || too_big) return 0;
  if (first > 5 || (first == 5 && (rest_nonzero || whole % 2 == 1))) ++whole;
  int64_t value = negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
  return value < lo || value > hi ? 0 : value;
}

void SplitSendSpecs(const std::string& text, Settings* settings) {
  size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    settings->send_spec[0] = text;
    return;
  }
  settings->send_spec[0] = text.substr(0, blank);
  std::string rest = Strip(text.substr(blank));
  blank = rest.find(' ');
  if (blank == std::string::npos) {
    settings->send_spec[1] = rest;
    return;
  }
  settings->send_spec[1] = rest.substr(0, blank);
  settings->send_spec[2] = Strip(rest.substr(blank + 1));
}

int ApplyConfigLine(const std::string& line, Program program, Settings* settings) {
  for (const Key& key : kKeys) {
    if (!ReadsKey(key, program)) continue;
    std::string name = key.name;
    if (BelongsTo(line, name)) return key.apply(line, name.size(), program, settings);
  }
  return kConfigOk;
}

std::vector<std::string> ConfigLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t end = text.find(kDosEndOfFile);
  if (end == std::string::npos) end = text.size();
  size_t at = 0;
  while (at < end && static_cast<int>(lines.size()) < kConfigLineLimit) {
    size_t stop = at;
    while (stop < end && text[stop] != '\r' && text[stop] != '\n') ++stop;
    lines.push_back(text.substr(at, stop - at));
    // One line end: CR LF, CR or LF.
    if (stop < end && text[stop] == '\r') ++stop;
    if (stop < end && text[stop] == '\n') ++stop;
    at = stop;
  }
  return lines;
}

int ApplyConfigText(const std::string& text, Program program, Settings* settings) {
  for (const std::string& line : ConfigLines(text)) {
    int result = ApplyConfigLine(line, program, settings);
    if (result != kConfigOk) return result;
  }
  return kConfigOk;
}

namespace {

// The tail as both programs take it: stripped and in upper case.
std::string NormalTail(const std::string& tail) { return Upper(Strip(tail)); }

// Everything after the first two characters (the switch expected at the front).
std::string AfterSwitch(const std::string& text) { return text.size() > 2 ? text.substr(2) : std::string(); }

// A confused command line also switches logging off (the log is not open yet).
int Confused(Settings* settings) {
  settings->log_on = false;
  return kCommandLineConfused;
}

void ReplaceSendSpecs(const std::string& text, Settings* settings) {
  for (std::string& spec : settings->send_spec) spec.clear();
  SplitSendSpecs(Upper(Strip(text)), settings);
}

}  // namespace

int ApplyHostCommandLine(const std::string& tail, Settings* settings) {
  if (tail.empty()) return kConfigOk;
  std::string text = NormalTail(tail);
  if (text.find("/S") == std::string::npos) return Confused(settings);
  ReplaceSendSpecs(AfterSwitch(text), settings);
  return kConfigOk;
}

int ApplyCallCommandLine(const std::string& tail, Settings* settings) {
  if (tail.empty()) return kConfigOk;
  std::string text = NormalTail(tail);
  size_t s = text.find("/S"), p = text.find("/P");
  bool has_s = s != std::string::npos, has_p = p != std::string::npos;
  if (!has_s && !has_p) return Confused(settings);
  std::string send, number;
  if (!has_p) {
    send = AfterSwitch(text);
  } else if (!has_s) {
    number = AfterSwitch(text);
  } else if (s < p) {
    send = AfterSwitch(text.substr(0, p));
    number = text.substr(p + 2);
  } else {
    send = text.substr(s + 2);
    number = AfterSwitch(text.substr(0, s));
  }
  if (has_p) settings->number = Strip(number);
  if (has_s) ReplaceSendSpecs(send, settings);
  return kConfigOk;
}

int ApplyCommandLineText(const std::string& tail, Program program, Settings* settings) {
  return program == Program::kHost ? ApplyHostCommandLine(tail, settings) : ApplyCallCommandLine(tail, settings);
}

// --- The fatal message window

namespace {

constexpr WindowRect kFatalRect = {7, 20, 17, 60};
constexpr int kFatalExplode = 14;
constexpr const char* kFatalTitle = "SORRY....";
constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

// The file's text up to its 100th line end (or the DOS end-of-file mark):
// 0, or a DOS error number.
int ReadConfigText(const std::string& file_name, std::string* text) {
  constexpr int64_t kChunk = 4096;
  std::string path;
  int err = ResolveDosName(file_name, &path);
  if (err != kDosOk) return err;
  Host& host = TheHost();
  int handle;
  err = host.OpenRead(path, &handle);
  if (err != 0) return DosErrorFromErrno(err);
  char buffer[kChunk];
  int line_ends = 0;
  char last = 0;
  for (;;) {
    int64_t got = host.Read(handle, buffer, kChunk);
    if (got < 0) err = DosErrorFromErrno(static_cast<int>(-got));
    if (got <= 0) break;
    bool enough = false;
    for (int64_t i = 0; i < got && !enough; ++i) {
      char c = buffer[i];
      if (c == '\r' || (c == '\n' && last != '\r')) ++line_ends;
      last = c;
      enough = c == kDosEndOfFile || line_ends >= kConfigLineLimit;
    }
    text->append(buffer, static_cast<size_t>(got));
    if (enough) break;
  }
  host.Close(handle);
  return err;
}

}  // namespace

int FatalAttr() { return MakeAttr(kYellow, kRed); }

void WaitForAnyKey() {
  Host& host = TheHost();
  // Without a terminal no key can come: waiting would hang an unattended run.
  if (!host.HasKeyboard()) return;
  for (;;) {
    if (ReadOneKey() >= 0) return;
    if (host.PendingSignal() != 0) EndProgram();
    // Bytes from the modem wait in the port; they must not keep waking this.
    IdleWaitFor(kForever, kWakeKey);
  }
}

void FatalWindow() {
  ClockEnable(0);
  WINDMAN(kFatalRect.top, kFatalRect.left, kFatalRect.bottom, kFatalRect.right, kFrameDoubleSides, kYellow, kRed,
          kFatalExplode, kShadowRight, kYellow, kFatalTitle, 0, 1);
}

void ShowFatalLines(const std::vector<FatalLine>& lines, int attr, const std::string& press_text) {
  SetExitStatus(kExitFailure);
  std::string said;
  for (const FatalLine& line : lines) {
    PrintAt(line.text, line.row, kFatalTextCol, attr, 0, 1);
    said += (said.empty() ? "" : " ") + STRIP2(line.text);
  }
  PrintAt(press_text, kPressKeyRow, kPressKeyCol, attr, 0, 1);
  // The message stays readable after the screen is wiped, and reaches the
  // journal of a run without a terminal.
  TheHost().Notice(said);
}

void ShowFatalAndWait(int from_hz, const std::vector<FatalLine>& lines, int attr, const std::string& press_text) {
  SpeakerSweep(from_hz, kSweepEndHz);
  FatalWindow();
  ShowFatalLines(lines, attr, press_text);
  WaitForAnyKey();
}

void FatalMessage(const std::vector<FatalLine>& lines) {
  ShowFatalAndWait(kFatalSweepHz, lines, FatalAttr());
  EndProgram();
}

void ReadConfiguration(const std::string& file_name) {
  std::string text;
  if (ReadConfigText(file_name, &text) != kDosOk)
    FatalMessage({{8, "Can't read configuration file"}, {9, file_name}, {11, kAborting}});
  if (ApplyConfigText(text, CurrentProgram(), &TheSettings()) == kConfigInvalidBuffer)
    FatalMessage({{8, "Invalid buffer size in configuration"},
                  {9, "file.  Valid sizes are:  512, 1024,"},
                  {10, "2048, and 4096 bytes.  These also"},
                  {11, "determine the block size used by"},
                  {12, "HS/Link."},
                  {14, kAborting}});
}

}  // namespace vorn
