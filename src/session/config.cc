/*
 * Turns the configuration text and the command line into Settings, and shows the fatal window when
 * that cannot be done. ReadConfiguration reads the file, has ApplyConfigText hand each line to the
 * first matching entry of kKeys, and afterwards may collect notices about lines that were probably
 * meant otherwise. The notices go over the same lines with the same helpers but change no setting,
 * so a change to how a key takes its value has to be repeated in the notice tables. Command line
 * functions work on a Settings object the caller passes in and replace only what their switches
 * name.
 */
#include "session/config.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/host.h"
#include "screen/screen.h"
#include "screen/windman.h"
#include "session/log.h"
#include "util/runpart.h"
#include "util/dos.h"
#include "util/strip2.h"
#include "util/textops.h"
#include "util/timing.h"
#include "util/keys.h"

namespace vorn {

namespace {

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
  // A line with nothing beyond the skipped character gives an empty value; without the test,
  // substr would throw for a line that is just the key.
  return line.size() > key_len + 1 ? Strip(line.substr(key_len + 1)) : std::string();
}

// word: after the last blank (only code 32 counts), or the whole line.
std::string Word(const std::string& line) {
  // A line that ends in a blank gives an empty word, because the last blank is then the last
  // character.
  size_t blank = line.rfind(' ');
  return Strip(blank == std::string::npos ? line : line.substr(blank + 1));
}

// last N: the line's last n characters, stripped.
std::string Last(const std::string& line, size_t n) {
  // The count runs from the end of the line and can reach back into the key: the last 6 of "BAUD
  // 9600" are "D 9600", which ConfigNumber reads as 0.
  return Strip(line.size() > n ? line.substr(line.size() - n) : line);
}

// Y and N: the line's last character, in upper case.
bool EndsIn(const std::string& line, char upper) { return !line.empty() && Upper(line.back()) == upper; }

// dir: the word, ending in a backslash.
std::string Dir(const std::string& line) {
  std::string dir = Word(line);
  // An empty word becomes a lone backslash, so the result is never empty and a file name can be
  // appended directly.
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

// A number that does not fit 16 bits becomes 0 and is not cut down to its low bits.
int Short(const std::string& text) { return static_cast<int>(ConfigNumber(text, kShortMin, kShortMax)); }

// --- The keys

struct Key {
  // Must be in upper case, since BelongsTo raises only the characters of the line.
  const char* name;
  bool host, call;  // which programs read it
  // Takes the value; returns kConfigOk or kConfigInvalidBuffer.
  int (*apply)(const std::string& line, size_t key_len, Program program, Settings* s);
};

// Switches one flag on; never off.
void SwitchOn(bool* flag, bool on) {
  // With several lines for one flag, a single one that switches it on is enough: ALARM Y followed
  // by ALARM N leaves the alarm on.
  if (on) *flag = true;
}

// The first entry whose name begins the line wins. No name here begins another, so the order is
// free for now; a new key such as RING would have to stand after RINGBACK, RINGONCE and RINGTIME.
// The array size must match the entries, because an unfilled entry would have a null name and a
// null function.
const std::array<Key, 27> kKeys = {{
    {"INIT", true, true,
     [](const std::string& l, size_t k, Program, Settings* s) { s->init = Rest(l, k); return kConfigOk; }},
    {"PORT", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { s->port = Short(Last(l, 1)); return kConfigOk; }},
    {"IRQ", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { s->irq = Short(Last(l, 1)); return kConfigOk; }},
    {"BAUD", true, true,
     [](const std::string& l, size_t, Program, Settings* s) {
       // The limits are those of the 32-bit field, so the cast cannot change the value.
       s->baud = static_cast<int32_t>(ConfigNumber(Last(l, 6), kLongMin, kLongMax));
       return kConfigOk;
     }},
    {"BUFFER", true, true,
     [](const std::string& l, size_t, Program, Settings* s) {
       // The value is stored even when it is refused; the result code is what makes
       // ApplyConfigText stop. "BUFFER 512" works because its last four characters are " 512".
       s->buffer = Short(Last(l, 4));
       return ValidBufferSize(s->buffer) ? kConfigOk : kConfigInvalidBuffer;
     }},
    {"RECEIVEDIR", true, true,
     [](const std::string& l, size_t, Program, Settings* s) { s->receive_dir = Upper(Dir(l)); return kConfigOk; }},
    {"PROTOCOLPATH", true, true,
     [](const std::string& l, size_t, Program p, Settings* s) {
       // Only the host raises the path to upper case; the call program keeps it as written.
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
       // Three separate flags, each only ever switched on, so lines with different words leave
       // more than one of them set.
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
       // NONE is looked for at the end of the line, whereas a number is read from the second
       // character after the key, so "WINDOW 8" and "WINDOW=8" both give 8.
       s->window = Upper(Last(l, 4)) == "NONE" ? 0 : Short(RestPlusOne(l, k));
       return kConfigOk;
     }},
    {"LOG", true, true,
     [](const std::string& l, size_t, Program, Settings* s) {
       // The line switches logging on whatever its value is; a flag letter such as N would be
       // taken as a directory.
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
  // No separator is required after the key, so "PORT2" belongs to PORT just as "PORT 2" does. A
  // blank in front of the key makes the comparison fail.
  if (line.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (Upper(line[i]) != key[i]) return false;
  return true;
}

}  // namespace

// A read-only view of the same object that ReadConfiguration fills.
const Settings& TheSettings() { return CurrentPart<Settings>::Get(); }

// Follows the usual PC assignment, in which ports 1 and 3 share one line and 2 and 4 the other.
// Any other port gives 0.
int DefaultIrq(int port) {
  switch (port) {
    case 1: case 3: return 4;
    case 2: case 4: return 3;
    default: return 0;
  }
}

// The fatal message in ReadConfiguration lists these four sizes in words, so the two must change
// together.
bool ValidBufferSize(int value) { return value == 512 || value == 1024 || value == 2048 || value == 4096; }

// Reads blanks, one optional sign, digits and an optional fraction, and ignores whatever follows:
// "12x" gives 12. Text without a digit where the number should start gives 0, so a caller cannot
// tell a bad number from a written 0.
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
      // A fraction alone is enough to make a number, so ".7" becomes 1.
      any_digit = true;
      int d = text[i] - '0';
      if (first < 0) first = d;
      else if (d != 0) rest_nonzero = true;
    }
  }
  if (!any_digit || too_big) return 0;
  // An exact half goes to the even neighbour: "2.5" gives 2 and "3.5" gives 4, while "2.51" has a
  // nonzero digit after the 5 and gives 3. The sign is applied afterwards, so "-2.5" gives -2.
  if (first > 5 || (first == 5 && (rest_nonzero || whole % 2 == 1))) ++whole;
  int64_t value = negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
  // Out of range means 0, not the nearest limit: 40000 read for a 16-bit field is 0.
  return value < lo || value > hi ? 0 : value;
}

// Expects stripped text, as a leading blank would leave the first slot empty. Four names "A B C D"
// give "A", "B" and "C D", since the third slot takes all that remains. Slots beyond the names
// found keep their old content.
void SplitSendSpecs(const std::string& text, Settings* settings) {
  size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    settings->send_spec[0] = text;
    return;
  }
  settings->send_spec[0] = text.substr(0, blank);
  // Stripping removes the whole run of blanks between two names, so the next search finds the end
  // of the second name and not another blank in the gap.
  std::string rest = Strip(text.substr(blank));
  blank = rest.find(' ');
  if (blank == std::string::npos) {
    settings->send_spec[1] = rest;
    return;
  }
  settings->send_spec[1] = rest.substr(0, blank);
  settings->send_spec[2] = Strip(rest.substr(blank + 1));
}

std::vector<std::string> ConfigKeyNames() {
  std::vector<std::string> names;
  for (const Key& key : kKeys) names.push_back(key.name);
  return names;
}

// A line that matches nothing is accepted silently, which is how remarks, empty lines and keys of
// the other program get through.
int ApplyConfigLine(const std::string& line, Program program, Settings* settings) {
  for (const Key& key : kKeys) {
    if (!ReadsKey(key, program)) continue;
    std::string name = key.name;
    if (BelongsTo(line, name)) return key.apply(line, name.size(), program, settings);
  }
  return kConfigOk;
}

// Empty lines are kept and count towards kConfigLineLimit. A last line without a line end is kept
// too, while a line end at the very end adds no empty line.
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
    // Taken after a CR as well, so CR LF closes one line and does not leave an empty one behind
    // it.
    if (stop < end && text[stop] == '\n') ++stop;
    at = stop;
  }
  return lines;
}

// Lines apply in file order, so a later value replaces an earlier one. The first refusal ends the
// work with the earlier lines already applied.
int ApplyConfigText(const std::string& text, Program program, Settings* settings) {
  for (const std::string& line : ConfigLines(text)) {
    int result = ApplyConfigLine(line, program, settings);
    if (result != kConfigOk) return result;
  }
  return kConfigOk;
}

// --- Notices: lines the rules read in a way the writer hardly meant

namespace {

// The fixed-width number keys: the field, what it holds, what a 0 becomes.
struct FieldKey {
  const char* key;
  size_t width;
  const char* what;
  const char* fallback;
};
// Each width must equal the count the key's entry in kKeys passes to Last, or the notice would
// quote other characters than the ones read. The fallback is only wording here; nothing in this
// table sets it.
constexpr FieldKey kFieldKeys[] = {
    {"PORT", 1, "port number", "2"},   {"IRQ", 1, "interrupt line", "the port's own"},
    {"BAUD", 6, "speed", "2400"},      {"BUFFER", 4, "block size", "2048"},
    {"DELAY", 4, "delay", "9"},
};

// The keys whose value runs to the end of the line, by how they take it.
enum class EndRule { kRest, kDir, kFlagY, kFlagN, kLast4 };
struct EndKey {
  const char* key;
  EndRule rule;
};
// Each rule has to agree with the way the entry in kKeys takes the value. Keys in neither table,
// such as TIMEOUT or PASSWORD, get no notice about their value.
constexpr EndKey kEndKeys[] = {
    {"INIT", EndRule::kRest},          {"RECEIVEDIR", EndRule::kDir},    {"PROTOCOLPATH", EndRule::kDir},
    {"SENDFILE", EndRule::kRest},      {"RINGBACK", EndRule::kFlagN},    {"ALARM", EndRule::kFlagY},
    {"HANDSHAKE", EndRule::kLast4},    {"OVERWRITE", EndRule::kFlagY},   {"KEEPPARTIAL", EndRule::kFlagY},
    {"RESUMEABORTED", EndRule::kFlagY}, {"CONTONERROR", EndRule::kFlagY}, {"LOG", EndRule::kDir},
    {"USERAMDRIVE", EndRule::kFlagN},  {"NUMBER", EndRule::kRest},       {"RINGONCE", EndRule::kFlagY},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The line as a notice quotes it: control characters shown as '?'.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  // The cast keeps characters above 127 from counting as negative and turning into '?'.
  for (char c : text) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return out + "\"";
}

// What the writer gave as the value: after the first blank, stripped.
std::string WrittenValue(const std::string& line, size_t key_len) {
  // Without a blank the value starts right after the key, so "PORT2" gives "2".
  for (size_t i = key_len; i < line.size(); ++i)
    if (IsBlank(line[i])) return Strip(line.substr(i));
  return Rest(line, key_len);
}

// Uses the same order and tests as ApplyConfigLine, so a notice speaks of the key that really took
// the line. Null when the program reads no such key.
const Key* KeyOfLine(const std::string& line, Program program) {
  for (const Key& key : kKeys)
    if (ReadsKey(key, program) && BelongsTo(line, key.name)) return &key;
  return nullptr;
}

// Compares what was written with what the fixed field picks up. For "BAUD 9600" the field is "D
// 9600", so the notice suggests the key, two blanks and 9600, and names 2400 as the speed in use
// because the field reads as 0.
std::string FieldNotice(const FieldKey& k, const std::string& line) {
  const std::string written = WrittenValue(line, std::string(k.key).size());
  const std::string field = Last(line, k.width);
  if (field == written) return "";
  // Cuts at a blank or a comment sign, so "2 ; modem" still yields the number 2 for the
  // suggestion.
  std::string token = written.substr(0, written.find_first_of(" \t;#"));
  bool numeric = !token.empty();
  for (char c : token) numeric = numeric && IsDigit(c);
  std::string text = std::string(k.key) + " line " + Quoted(line) + ": the " + k.what;
  text += k.width == 1 ? " must be the last character"
                       : " must fill the last " + std::to_string(k.width) + " characters";
  // Blanks fill the field up to its width, but at least one is kept: 115200 fills all six places
  // and would otherwise touch the key.
  if (numeric && token.size() <= k.width)
    text += ", as " + Quoted(k.key + std::string(std::max<size_t>(1, k.width - token.size()), ' ') + token);
  text += " (" + std::string(k.width == 1 ? "it is " : "they hold ") +
          Quoted(line.size() > k.width ? line.substr(line.size() - k.width) : line) + ")";
  // The 32-bit range suits the shorter fields as well, since four characters can hold 9999 at
  // most.
  const int64_t value = ConfigNumber(field, kLongMin, kLongMax);
  return text + "; using " + (value != 0 ? std::to_string(value) : std::string(k.fallback));
}

// A comment after a value: a ';' or '#' after a blank.
size_t CommentStart(const std::string& value) {
  // Starts at 1 because a sign needs a blank before it. In "ATZ ; reset" the comment starts at 4,
  // while a '#' inside a word stays part of the value.
  for (size_t i = 1; i < value.size(); ++i)
    if ((value[i] == ';' || value[i] == '#') && IsBlank(value[i - 1])) return i;
  return std::string::npos;
}

bool IsFlag(EndRule rule) { return rule == EndRule::kFlagY || rule == EndRule::kFlagN; }
char FlagLetter(EndRule rule) { return rule == EndRule::kFlagY ? 'Y' : 'N'; }

// A flag written with text after its letter ("RINGONCE Y: for a host"): only
// the line's last character switches it, so the writer's Y does nothing.
std::string FlagTextNotice(const EndKey& k, const std::string& line, const std::string& written) {
  const char on = FlagLetter(k.rule);
  // Silent when the value does not begin with the flag's letter, or when the line ends in that
  // letter and so does switch the flag on.
  if (written.empty() || Upper(written[0]) != on || EndsIn(line, on)) return "";
  return std::string(k.key) + " line " + Quoted(line) + ": a flag is switched on only by the last character of " +
         "the line, so with " + Quoted(written.substr(1)) + " after the " + std::string(1, on) +
         " the line switches nothing on";
}

std::string EndNotice(const EndKey& k, const std::string& line) {
  const size_t key_len = std::string(k.key).size();
  const std::string written = WrittenValue(line, key_len);
  const size_t comment = CommentStart(written);
  // Flags get a second check because text after the letter matters to them even without a comment
  // sign.
  if (comment == std::string::npos) return IsFlag(k.rule) ? FlagTextNotice(k, line, written) : "";
  std::string used;
  switch (k.rule) {
    case EndRule::kRest: used = "using " + Quoted(Rest(line, key_len)); break;
    // The directory is the last word of the comment: "LOG C:\LOGS ; daily" ends up as "daily\".
    case EndRule::kDir: used = "using the directory " + Quoted(Dir(line)); break;
    case EndRule::kFlagY:
    case EndRule::kFlagN: {
      const char on = FlagLetter(k.rule);
      // The comment's own last letter decides: "ALARM Y ; when busy" ends in y and still switches
      // the alarm on.
      used = EndsIn(line, on) ? "the line still switches it on"
                              : "the line switches nothing on (its last character is not " + std::string(1, on) + ")";
      break;
    }
    case EndRule::kLast4: used = "the last 4 characters " + Quoted(Last(line, 4)) + " are read"; break;
  }
  return std::string(k.key) + " line " + Quoted(line) + ": this key reads to the end of the line, so the comment " +
         Quoted(written.substr(comment)) + " is taken as part of the value; " + used;
}

// Edits (insert, delete, change, swap two neighbours) from one word to the other.
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] holds the edits between the first i characters of a and the first j of b; the first
  // row and column stand for an empty word on one side.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two swapped neighbours cost one edit: BUAD is 1 away from BAUD, not 2, which keeps it
      // within the limit for short keys.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// A line that begins with a word no key begins, followed by a value, and the
// word is a key of this program with a letter or two wrong.
std::string MisspeltKeyNotice(const std::string& line, Program program) {
  size_t end = 0;
  while (end < line.size() && IsLetter(line[end])) ++end;
  // Fewer than three letters, no blank after the word or no value behind it means the line is not
  // taken for a key at all.
  if (end < 3 || end >= line.size() || !IsBlank(line[end]) || Strip(line.substr(end)).empty()) return "";
  // Both programs are tried, so a key meant for the other one, such as NUMBER under the host, is
  // not reported as a spelling mistake.
  for (Program either : {Program::kHost, Program::kCall})
    if (KeyOfLine(line, either) != nullptr) return "";
  const std::string word = Upper(line.substr(0, end));
  const char* best = nullptr;
  size_t best_distance = 0;
  for (const Key& key : kKeys) {
    if (!ReadsKey(key, program)) continue;
    const std::string name = key.name;
    const size_t distance = EditDistance(word, name);
    // Names of six letters or more may differ by two edits, shorter ones by one. On a tie the
    // earlier entry of kKeys stays.
    if (distance > (name.size() >= 6 ? 2u : 1u) || (best != nullptr && distance >= best_distance)) continue;
    best = key.name;
    best_distance = distance;
  }
  if (best == nullptr) return "";
  return "line " + Quoted(line) + ": there is no key " + word + ", did you mean " + best + "? The line is ignored";
}

// A key behind a blank or a tab belongs to no key.
std::string IndentedKeyNotice(const std::string& line, Program program) {
  if (line.empty() || !IsBlank(line[0])) return "";
  const std::string stripped = Strip(line);
  const Key* key = KeyOfLine(stripped, program);
  // A key with nothing after it is not reported, as it may be an ordinary word in a remark.
  if (key == nullptr || stripped.size() == std::string(key->name).size()) return "";
  return std::string(key->name) + " line " + Quoted(line) +
         ": it begins with a blank, so it belongs to no key and is ignored";
}

// The indented case needs a blank in front and the misspelt case a letter, so at most one of them
// applies to a line.
std::string LineNotice(const std::string& line, Program program) {
  const Key* key = KeyOfLine(line, program);
  if (key == nullptr) {
    const std::string indented = IndentedKeyNotice(line, program);
    return indented.empty() ? MisspeltKeyNotice(line, program) : indented;
  }
  for (const FieldKey& k : kFieldKeys)
    if (std::string(k.key) == key->name) return FieldNotice(k, line);
  for (const EndKey& k : kEndKeys)
    if (std::string(k.key) == key->name) return EndNotice(k, line);
  return "";
}

}  // namespace

// Reports in file order, at most one notice for a line, and works on the same cut lines that
// ApplyConfigText uses.
std::vector<std::string> ConfigNotices(const std::string& text, Program program) {
  std::vector<std::string> notices;
  for (const std::string& line : ConfigLines(text)) {
    std::string notice = LineNotice(line, program);
    if (!notice.empty()) notices.push_back(notice);
  }
  return notices;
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

// More names than slots would all end up in the third slot (a shell glob
// makes that easy): refused, so the user learns the limit.
int ReplaceSendSpecs(const std::string& text, Settings* settings) {
  // Names are counted where a nonblank follows a blank or starts the text, so "A  B" counts as
  // two.
  const std::string names = Upper(Strip(text));
  int count = 0;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] != ' ' && (i == 0 || names[i - 1] == ' ')) ++count;
  // Refused before the slots are cleared, so the names from the configuration are still there
  // after a refusal.
  if (count > kSendSlots) return kCommandLineTooManyFiles;
  // SplitSendSpecs fills only as many slots as there are names; without clearing, one name given
  // here would be sent along with older second and third ones.
  for (std::string& spec : settings->send_spec) spec.clear();
  SplitSendSpecs(names, settings);
  return kConfigOk;
}

}  // namespace

// An empty tail leaves the configured names alone. With "/S A.ZIP B.ZIP" the two names replace all
// of them.
int ApplyHostCommandLine(const std::string& tail, Settings* settings) {
  if (tail.empty()) return kConfigOk;
  std::string text = NormalTail(tail);
  if (text.find("/S") == std::string::npos) return Confused(settings);
  return ReplaceSendSpecs(AfterSwitch(text), settings);
}

// Accepts the two switches in either order: "/S A.ZIP /P 555" and "/P 555 /S A.ZIP" both give the
// name A.ZIP and the number 555. A switch that is absent leaves its setting as it was.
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
  // The names go first, so when there are too many the number is not touched either.
  if (has_s && ReplaceSendSpecs(send, settings) != kConfigOk) return kCommandLineTooManyFiles;
  if (has_p) settings->number = Strip(number);
  return kConfigOk;
}

int ApplyCommandLineText(const std::string& tail, Program program, Settings* settings) {
  return program == Program::kHost ? ApplyHostCommandLine(tail, settings) : ApplyCallCommandLine(tail, settings);
}

// --- The fatal message window

namespace {

// An interior, so the frame reaches row 18 and column 61, the corner WaitForAnyKey asks the
// terminal to show.
constexpr WindowRect kFatalRect = {7, 20, 17, 60};
// RetraceDelay rounds after each opening step: 14 rounds of 1.6 ms are about 22 ms, and this
// rectangle opens in five steps.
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
  Files& files = TheFiles();
  int handle;
  err = files.OpenRead(path, &handle);
  if (err != 0) return DosErrorFromErrno(err);
  char buffer[kChunk];
  int line_ends = 0;
  // Kept across chunks, so that a CR at the end of one and its LF at the start of the next count
  // as one line end.
  char last = 0;
  for (;;) {
    int64_t got = files.Read(handle, buffer, kChunk);
    // Read reports failure as a negated errno, whereas OpenRead gives it positive, hence the
    // change of sign.
    if (got < 0) err = DosErrorFromErrno(static_cast<int>(-got));
    if (got <= 0) break;
    bool enough = false;
    for (int64_t i = 0; i < got && !enough; ++i) {
      char c = buffer[i];
      if (c == '\r' || (c == '\n' && last != '\r')) ++line_ends;
      last = c;
      enough = c == kDosEndOfFile || line_ends >= kConfigLineLimit;
    }
    // The whole chunk is kept even when the limit falls in its middle; ConfigLines does the exact
    // cut later.
    text->append(buffer, static_cast<size_t>(got));
    if (enough) break;
  }
  // Reached after a failed read too, so the handle is closed either way. The text may then hold
  // part of the file, so the result has to be checked before using it.
  files.Close(handle);
  return err;
}

}  // namespace

// Works out to 4 * 16 + 14 = 78, without the blink bit.
int FatalAttr() { return MakeAttr(kYellow, kRed); }

void WaitForAnyKey() {
  // Without a terminal no key can come: waiting would hang an unattended run.
  // On a terminal too small to show the window's key prompt, the message is
  // said on standard error instead and nobody is kept waiting for a key.
  if (!TheConsole().HasKeyboard() || !TheConsole().ShowsUpTo(kFatalRect.bottom + 1, kFatalRect.right + 1))
    return;
  // Looks for a key and a signal before each wait, and looks again after it, since waking alone
  // does not prove that a key came.
  for (;;) {
    if (ReadOneKey() >= 0) return;
    if (TheClock().PendingSignal() != 0) EndProgram();
    // Bytes from the modem wait in the port; they must not keep waking this.
    IdleWaitFor(kForever, kWakeKey);
  }
}

// Has to come before the text, because drawing the window fills the interior with blanks.
void FatalWindow() {
  ClockEnable(0);
  WINDMAN(kFatalRect.top, kFatalRect.left, kFatalRect.bottom, kFatalRect.right, kFrameDoubleSides, kYellow, kRed,
          kFatalExplode, kShadowRight, kYellow, kFatalTitle);
}

void ShowFatalLines(const std::vector<FatalLine>& lines, int attr, const std::string& press_text) {
  SetExitStatus(kExitFailure);
  std::string said, reason;
  for (const FatalLine& line : lines) {
    PrintAt(line.text, line.row, kFatalTextCol, attr);
    said += (said.empty() ? "" : " ") + STRIP2(line.text);
    // The notice carries every line, while the stop reason leaves out the aborting line and keeps
    // only the cause.
    if (line.text != kAborting) reason += (reason.empty() ? "" : " ") + STRIP2(line.text);
  }
  PrintAt(press_text, kPressKeyRow, kPressKeyCol, attr);
  // The message stays readable after the screen is wiped, and reaches the
  // journal of a run without a terminal; the log keeps it beside the calls.
  TheConsole().Notice(said);
  NoteStopReason(reason);
}

// Returns after the key, so a caller can still clean up; FatalMessage is the form that ends the
// program.
void ShowFatalAndWait(int from_hz, const std::vector<FatalLine>& lines, int attr, const std::string& press_text) {
  SpeakerSweep(from_hz, kSweepEndHz);
  FatalWindow();
  ShowFatalLines(lines, attr, press_text);
  WaitForAnyKey();
}

// ReadConfiguration has no return after calling this, so it relies on EndProgram not coming back;
// otherwise it would go on with text that could not be read.
void FatalMessage(const std::vector<FatalLine>& lines) {
  ShowFatalAndWait(kFatalSweepHz, lines, FatalAttr());
  EndProgram();
}

void ReadConfiguration(const std::string& file_name, std::vector<std::string>* notices) {
  std::string text;
  if (ReadConfigText(file_name, &text) != kDosOk)
    FatalMessage({{8, "Can't read configuration file"}, {9, file_name}, {11, kAborting}});
  if (ApplyConfigText(text, CurrentProgram(), &CurrentPart<Settings>::Get()) == kConfigInvalidBuffer)
    FatalMessage({{8, "Invalid buffer size in configuration"},
                  {9, "file.  Valid sizes are:  512, 1024,"},
                  {10, "2048, and 4096 bytes.  These also"},
                  {11, "determine the block size used by"},
                  {12, "HS/Link."},
                  {14, kAborting}});
  // Replaces the caller's list, and null means no notices are wanted. This comes last, so a
  // configuration that was refused produces none.
  if (notices != nullptr) *notices = ConfigNotices(text, CurrentProgram());
}

}  // namespace vorn
