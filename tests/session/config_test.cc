/*
 * Pins down how configuration text and command-line tails become Settings, with tables of input
 * and expected result. Text is split into lines, each line is matched to a key for the given
 * program, and the value is cut out by that key's own rule, often by position from the end of the
 * line. A command-line tail is then applied over the settings the file left. ConfigNotices is
 * tested last: it reports lines whose literal reading probably differs from what was meant. Many
 * expected values look odd on purpose, because they fix the positional rules exactly.
 */
#include "session/config.h"

#include <gtest/gtest.h>

#include <functional>

namespace vorn {
namespace {

// Applies the text to fresh Settings, so a field that no line sets keeps its default, which the
// tests below see as 0, false or empty. Text that is meant to be rejected has to call
// ApplyConfigText directly, since this helper expects kConfigOk.
Settings Read(const std::string& text, Program program = Program::kHost) {
  Settings s;
  EXPECT_EQ(ApplyConfigText(text, program, &s), kConfigOk) << text;
  return s;
}

// One line, one value: what the fixed rules of the file make of it.
struct LineCase {
  const char* line;
  // Returns the field as text, so that numbers, flags and strings can share one table.
  std::function<std::string(const Settings&)> field;
  const char* expected;
};

std::string N(int64_t v) { return std::to_string(v); }

// PORT reads the last character, BAUD the last six and DELAY the last four, whatever they hold.
// "BAUD 9600" therefore yields "D 9600", which is no number and gives 0, while two more blanks
// yield "  9600". TIMEOUT and WINDOW read forward from the key instead and ignore text after the
// number. Directory keys and PASSWORD take what follows the last blank, or the whole line when it
// has none; directories gain a closing backslash unless they end in one.
TEST(ConfigLine, EachKeyTakesItsValueByItsRule) {
  auto port = [](const Settings& s) { return N(s.port); };
  auto baud = [](const Settings& s) { return N(s.baud); };
  auto delay = [](const Settings& s) { return N(s.delay); };
  auto window = [](const Settings& s) { return N(s.window); };
  auto timeout = [](const Settings& s) { return N(s.timeout); };
  auto receive = [](const Settings& s) { return s.receive_dir; };
  // Shows the switch, the directory and the file together, because a single LOG line sets all
  // three. The letter case of the path is kept here, unlike that of RECEIVEDIR.
  auto log = [](const Settings& s) { return (s.log_on ? "on " : "off ") + s.log_dir + "|" + s.log_file; };
  // In the HANDSHAKE rows the three flags are joined as text: "100" means hard on, soft off, none
  // off. An unknown word sets none of them and is no error.
  const LineCase cases[] = {
      {"port 2", port, "2"},
      {"  PORT 2", port, "0"},  // a blank in front: no key
      {"\tPORT 2", port, "0"},
      {"PORT 2 ", port, "0"},   // the last character is a blank
      {"PORT 12", port, "2"},   // last character only
      {"PORTS 3", port, "3"},   // anything may follow the key
      {"IRQ 5", [](const Settings& s) { return N(s.irq); }, "5"},
      {"BAUD 19200", baud, "19200"},
      {"BAUD 9600", baud, "0"},      // the six characters "D 9600"
      {"BAUD   9600", baud, "9600"},
      {"BAUD 115200", baud, "115200"},
      {"DELAY 18", delay, "0"},      // "Y 18"
      {"DELAY  18", delay, "18"},
      {"DELAY  2.5", delay, "2"},    // a half goes to the even neighbour
      {"DELAY  3.5", delay, "4"},
      {"DELAY 2.51", delay, "3"},
      {"DELAY  -7", delay, "-7"},
      {"TIMEOUT 90 seconds", timeout, "90"},
      {"TIMEOUT .6", timeout, "1"},
      {"TIMEOUT x", timeout, "0"},
      {"TIMEOUT 99999", timeout, "0"},  // beyond 16 bits: not given
      {"TIMEOUT 32767", timeout, "32767"},
      {"TIMEOUT -32768", timeout, "-32768"},
      {"WINDOW NONE", window, "0"},
      {"window none", window, "0"},
      {"WINDOW 4", window, "4"},
      {"WINDOW4", window, "0"},      // the character after the key is skipped
      {"WINDOW 44", window, "44"},
      {"WINDOW", window, "0"},
      {"RECEIVEDIR C:\\IN", receive, "C:\\IN\\"},
      {"RECEIVEDIR c:\\in\\", receive, "C:\\IN\\"},
      {"RECEIVEDIR C:\\IN ", receive, "\\"},  // after the last blank: nothing
      {"RECEIVEDIR\tC:\\IN", receive, "RECEIVEDIR\tC:\\IN\\"},  // only blanks part the word
      {"LOG C:\\LOGS", log, "on C:\\LOGS\\|C:\\LOGS\\Vorn.log"},
      {"LOG c:\\Logs\\", log, "on c:\\Logs\\|c:\\Logs\\Vorn.log"},
      {"LOGFILE C:\\L", log, "on C:\\L\\|C:\\L\\Vorn.log"},
      {"LOG", log, "on LOG\\|LOG\\Vorn.log"},
      {"INIT ATZ &F  ", [](const Settings& s) { return s.init; }, "ATZ &F"},
      {"NUMBER 555 1234", [](const Settings& s) { return s.number; }, ""},  // Vorn Host reads no NUMBER
      {"PASSWORD let me in", [](const Settings& s) { return s.password; }, "in"},
      {"HANDSHAKE hard", [](const Settings& s) { return N(s.handshake_hard) + N(s.handshake_soft) + N(s.handshake_none); }, "100"},
      {"HANDSHAKE WHATEVER", [](const Settings& s) { return N(s.handshake_hard) + N(s.handshake_soft) + N(s.handshake_none); }, "000"},
      {"RINGBACK n", [](const Settings& s) { return N(s.ringback_off); }, "1"},
      {"RINGBACK Y", [](const Settings& s) { return N(s.ringback_off); }, "0"},
      {"ALARM Y ", [](const Settings& s) { return N(s.alarm); }, "0"},  // the last character decides
      {"USERAMDRIVE NO", [](const Settings& s) { return N(s.no_ram_drive); }, "0"},
      {"USERAMDRIVE N", [](const Settings& s) { return N(s.no_ram_drive); }, "1"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(c.field(Read(c.line)), c.expected) << '"' << c.line << '"';
}

// A flag looks only at the last character of its line, in either case, so "y" and "Y" both switch
// it on.
TEST(ConfigLine, FlagsOfTheTransferProgramAndTheKeptOnes) {
  Settings s = Read("OVERWRITE Y\nKEEPPARTIAL y\nRESUMEABORTED Yes\nCONTONERROR y\nNAME Y\nDEBUG y\n");
  EXPECT_TRUE(s.overwrite);
  EXPECT_TRUE(s.keep_partial);
  EXPECT_FALSE(s.resume_aborted);  // "Yes" ends in s
  EXPECT_TRUE(s.cont_on_error);
  EXPECT_TRUE(s.name);
  EXPECT_TRUE(s.debug);
}

// The same text is read for both programs. NUMBER and SENDTIME take effect for kCall only, and
// PROTOCOLPATH keeps its letter case there but is put in capitals for kHost.
TEST(ConfigLine, ProgramsDifferInTheirKeys) {
  Settings call = Read("NUMBER 555 1234\nSENDTIME NOW\nPROTOCOLPATH c:\\Tools\n", Program::kCall);
  EXPECT_EQ(call.number, "555 1234");
  EXPECT_EQ(call.send_time, "E NOW");  // the last five characters
  EXPECT_EQ(call.protocol_dir, "c:\\Tools\\");
  Settings host = Read("NUMBER 555 1234\nSENDTIME 09:30\nPROTOCOLPATH c:\\Tools\n", Program::kHost);
  EXPECT_EQ(host.number, "");
  EXPECT_EQ(host.send_time, "");
  EXPECT_EQ(host.protocol_dir, "C:\\TOOLS\\");
}

TEST(ConfigLine, RingOnceKeysAreVornCallsOwn) {
  const char* text = "RINGONCE Y\nRINGTIME 8 seconds\n";
  Settings call = Read(text, Program::kCall);
  EXPECT_TRUE(call.ring_once);
  EXPECT_EQ(call.ring_time, 8);
  Settings host = Read(text, Program::kHost);
  EXPECT_FALSE(host.ring_once);
  EXPECT_EQ(host.ring_time, 0);
  // A flag as OVERWRITE is: the last character decides, and a later N does not switch it off.
  EXPECT_FALSE(Read("RINGONCE YES\n", Program::kCall).ring_once);
  EXPECT_TRUE(Read("ringonce y\nRINGONCE N\n", Program::kCall).ring_once);
}

// Values are overwritten by a later line, but a flag line can only switch something on. ALARM N
// thus leaves the earlier ALARM Y standing, and the two HANDSHAKE lines end with both hard and
// soft set.
TEST(ConfigFile, LastLineWinsAndFlagsStayOn) {
  Settings s = Read("ALARM Y\r\nALARM N\r\nPORT 1\r\nPORT 3\r\nHANDSHAKE HARD\r\nHANDSHAKE soft\r\n");
  EXPECT_TRUE(s.alarm);
  EXPECT_EQ(s.port, 3);
  EXPECT_TRUE(s.handshake_hard);
  EXPECT_TRUE(s.handshake_soft);
  EXPECT_FALSE(s.handshake_none);
}

TEST(ConfigFile, OnlyTheFirstHundredLinesAreRead) {
  std::string text;
  for (int i = 1; i <= 99; ++i) text += "; comment\r\n";
  text += "PORT 3\r\n";  // line 100
  for (int i = 101; i <= 150; ++i) text += "PORT 4\r\nALARM Y\r\n";
  Settings s = Read(text);
  EXPECT_EQ(s.port, 3);
  EXPECT_FALSE(s.alarm);
  // The limit already applies while splitting: the list itself stops at 100 entries, and comment
  // lines count towards it.
  EXPECT_EQ(ConfigLines(text).size(), 100u);
}

// CR, LF and the pair CR LF each end one line, and the pair counts once. Two ends in a row give an
// empty line, but an end at the very end of the text does not open another one.
TEST(ConfigFile, LineEnds) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ConfigLines(""), V{});
  EXPECT_EQ(ConfigLines("A"), V{"A"});
  // The parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ(ConfigLines("A\r\nB\r\n"), (V{"A", "B"}));
  EXPECT_EQ(ConfigLines("A\nB"), (V{"A", "B"}));
  EXPECT_EQ(ConfigLines("A\rB\r\n\r\nC"), (V{"A", "B", "", "C"}));
  EXPECT_EQ(ConfigLines("A\n\nB\n"), (V{"A", "", "B"}));
  // The literal is in two pieces because B is a hex digit: written as one, the escape would run on
  // and read \x1AB.
  EXPECT_EQ(ConfigLines("A\r\n\x1A" "B\r\n"), V{"A"});  // the DOS end-of-file mark
  // The explicit lengths carry the zero byte into the strings; without them each literal would end
  // at A. The zero byte is ordinary text to the splitter.
  EXPECT_EQ(ConfigLines(std::string("A\0B\n", 4)), V{std::string("A\0B", 3)});
}

TEST(ConfigFile, EmptyFileHasNoKeys) {
  Settings s = Read("");
  EXPECT_EQ(s.port, 0);
  EXPECT_FALSE(s.log_on);
}

// BUFFER reads its last four characters: "BUFFER  512" gives " 512", which is accepted, and bare
// "BUFFER" gives "FFER", which is not. A bad size ends the reading at that line, but what earlier
// lines set remains, so the last case keeps port 3 and never reaches PORT 4.
TEST(ConfigFile, BufferCheckStopsAtOnce) {
  const struct {
    const char* text;
    int result;
    int port;  // what the PORT line after it left
  } cases[] = {
      {"BUFFER 1024\nPORT 3\n", kConfigOk, 3},
      {"BUFFER  512\nPORT 3\n", kConfigOk, 3},
      {"BUFFER 4096\nPORT 3\n", kConfigOk, 3},
      {"BUFFER 1000\nPORT 3\n", kConfigInvalidBuffer, 0},
      {"BUFFER\nPORT 3\n", kConfigInvalidBuffer, 0},
      {"BUFFER 12\nPORT 3\n", kConfigInvalidBuffer, 0},     // "R 12" is not a number
      {"BUFFER 1024 \nPORT 3\n", kConfigInvalidBuffer, 0},  // "024 " reads 24
      {"PORT 3\nBUFFER 2048\nBUFFER 8192\nPORT 4\n", kConfigInvalidBuffer, 3},
  };
  for (const auto& c : cases) {
    // Fresh settings for each case, so that port 0 proves the PORT line was not applied.
    Settings s;
    EXPECT_EQ(ApplyConfigText(c.text, Program::kHost, &s), c.result) << c.text;
    EXPECT_EQ(s.port, c.port) << c.text;
  }
}

// A half goes to the even neighbour, so 1.5 and 2.5 both give 2, while 2.50001 is past the half
// and gives 3. The range is checked after rounding: 32767.5 becomes 32768, which is too large, and
// the result is 0 rather than the nearest limit. Text without digits gives 0 as well, so a caller
// cannot tell it from a real zero.
TEST(ConfigNumber, RoundsHalfToEvenAndKeepsItsRange) {
  const struct {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"0.5", 0}, {"1.5", 2}, {"2.5", 2}, {"2.50001", 3}, {"-2.5", -2}, {"-3.5", -4}, {"4.49", 4},
      {"+7", 7}, {"-", 0}, {".", 0}, {"", 0}, {"  12", 12}, {"12abc", 12},
      {"32767.5", 0},  // rounds out of range
      {"99999999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigNumber(c.text, -32768, 32767), c.expected) << c.text;
}

using Slots = std::vector<std::string>;
Slots SlotsOf(const Settings& s) { return {s.send_spec[0], s.send_spec[1], s.send_spec[2]}; }

// Runs of blanks part the first two names, and the third slot takes all the rest, inner blanks
// included: "A B   C D" gives A, B and "C D". Names are put in capitals.
TEST(SendFile, SplitsIntoThreeSlots) {
  EXPECT_EQ(SlotsOf(Read("SENDFILE c:\\out\\*.txt")), (Slots{"C:\\OUT\\*.TXT", "", ""}));
  EXPECT_EQ(SlotsOf(Read("SENDFILE A  B")), (Slots{"A", "B", ""}));
  EXPECT_EQ(SlotsOf(Read("SENDFILE A B   C D")), (Slots{"A", "B", "C D"}));
  // A later line overwrites the first slot, the others only where it has them.
  EXPECT_EQ(SlotsOf(Read("SENDFILE A B C\nSENDFILE X\n")), (Slots{"X", "B", "C"}));
  EXPECT_EQ(SlotsOf(Read("SENDFILE A B C\nSENDFILE X Y\n")), (Slots{"X", "Y", "C"}));
}

// --- Command lines

struct TailCase {
  // The raw text after the program name, including the blank in front of it.
  const char* tail;
  int result;
  Slots slots;
  const char* number;
};

// Applies each tail over the same configured settings, so the expected slots and number show both
// what the tail replaced and what it left alone.
void CheckTails(Program program, const std::vector<TailCase>& cases) {
  for (const TailCase& c : cases) {
    // Read as kCall even when the tail is for the other program, because only there does the
    // NUMBER line take effect and give a number whose survival can be checked.
    Settings s = Read("SENDFILE CFG1 CFG2\nNUMBER 555 0000\nLOG C:\\L\n", Program::kCall);
    EXPECT_EQ(ApplyCommandLineText(c.tail, program, &s), c.result) << '"' << c.tail << '"';
    EXPECT_EQ(SlotsOf(s), c.slots) << '"' << c.tail << '"';
    EXPECT_EQ(s.number, c.number) << '"' << c.tail << '"';
    // Too many files is an error too, but it leaves logging on; only a line that is not understood
    // switches it off.
    EXPECT_EQ(s.log_on, c.result != kCommandLineConfused) << '"' << c.tail << '"';  // a confused line turns logging off
  }
}

// /S replaces all three slots, so " /S" alone empties the configured ones, whereas a SENDFILE line
// leaves the slots it does not name. A fourth name is refused here instead of joining the third
// slot, and the old slots stay. In " x/s a" the switch is found, but the two characters after the
// leading blank are dropped as if they were it, leaving "s a" and so the names S and A.
TEST(CommandLine, VornHost) {
  const Slots cfg = {"CFG1", "CFG2", ""};
  CheckTails(Program::kHost,
             {
                 {"", kConfigOk, cfg, "555 0000"},
                 {" /s c:\\out\\a.txt ", kConfigOk, {"C:\\OUT\\A.TXT", "", ""}, "555 0000"},
                 {" /S A B C", kConfigOk, {"A", "B", "C"}, "555 0000"},
                 {" /S A B C D", kCommandLineTooManyFiles, cfg, "555 0000"},  // a shell glob, say
                 {" /S", kConfigOk, {"", "", ""}, "555 0000"},
                 {" /Sa.txt", kConfigOk, {"A.TXT", "", ""}, "555 0000"},
                 {"   ", kCommandLineConfused, cfg, "555 0000"},  // blanks only are not empty
                 {" a.txt", kCommandLineConfused, cfg, "555 0000"},
                 {" x/s a", kConfigOk, {"S", "A", ""}, "555 0000"},  // the switch is expected in front
             });
}

// /S and /P may come in either order, and each changes only its own setting. A switch with nothing
// after it still counts: " /S/P" empties the slots and the number. When /S has too many names, the
// /P after it is not applied either, so a failed line leaves slots and number as configured.
TEST(CommandLine, VornCall) {
  const Slots cfg = {"CFG1", "CFG2", ""};
  const Slots a = {"C:\\A.TXT", "", ""};
  CheckTails(Program::kCall,
             {
                 {"", kConfigOk, cfg, "555 0000"},
                 {" /X", kCommandLineConfused, cfg, "555 0000"},
                 {" ", kCommandLineConfused, cfg, "555 0000"},
                 {" /P 555 1234", kConfigOk, cfg, "555 1234"},
                 {" /s c:\\a.txt", kConfigOk, a, "555 0000"},
                 {" /S C:\\A.TXT /P5551234", kConfigOk, a, "5551234"},
                 {" /P5551234 /S C:\\A.TXT", kConfigOk, a, "5551234"},
                 {" /S A B C D /P 1", kCommandLineTooManyFiles, cfg, "555 0000"},
                 {" /p 1 /s", kConfigOk, {"", "", ""}, "1"},
                 {" /S/P", kConfigOk, {"", "", ""}, ""},
                 {" X/P123", kConfigOk, cfg, "P123"},  // the first two characters go, whatever they are
             });
}

// Lines the rules read otherwise than their writer meant get one notice each,
// saying what was used; lines read as written get none.
TEST(ConfigNotices, OneNoticePerSuspiciousLine) {
  struct Case {
    const char* line;
    Program program;
    const char* notice;  // empty: none
  };
  // The value named in a notice is the one that will be used, which can differ from the field in
  // Settings: "BAUD 9600" leaves baud at 0 above, yet the notice says 2400. Where the text holds a
  // usable value, the notice also shows the line as it should be spaced. Text after a flag's Y or
  // N is reported because it hides the letter from the last-character rule, and a misspelt key
  // only when it is close to a real one.
  const Case cases[] = {
      {"BAUD 9600", Program::kHost,
       "BAUD line \"BAUD 9600\": the speed must fill the last 6 characters, as \"BAUD  9600\" (they hold \"D "
       "9600\"); using 2400"},
      {"BAUD  38400  ; comment", Program::kHost,
       "BAUD line \"BAUD  38400  ; comment\": the speed must fill the last 6 characters, as \"BAUD 38400\" (they "
       "hold \"omment\"); using 2400"},
      {"PORT 1 ", Program::kCall,
       "PORT line \"PORT 1 \": the port number must be the last character, as \"PORT 1\" (it is \" \"); using 2"},
      {"PORT 12", Program::kHost,
       "PORT line \"PORT 12\": the port number must be the last character (it is \"2\"); using 2"},
      {"DELAY 18", Program::kHost,
       "DELAY line \"DELAY 18\": the delay must fill the last 4 characters, as \"DELAY  18\" (they hold \"Y 18\"); "
       "using 9"},
      {"RECEIVEDIR C:\\IN ; the inbox", Program::kHost,
       "RECEIVEDIR line \"RECEIVEDIR C:\\IN ; the inbox\": this key reads to the end of the line, so the comment "
       "\"; the inbox\" is taken as part of the value; using the directory \"inbox\\\""},
      {"NUMBER 555 0100 # office", Program::kCall,
       "NUMBER line \"NUMBER 555 0100 # office\": this key reads to the end of the line, so the comment \"# "
       "office\" is taken as part of the value; using \"555 0100 # office\""},
      {"ALARM Y ; beep", Program::kHost,
       "ALARM line \"ALARM Y ; beep\": this key reads to the end of the line, so the comment \"; beep\" is taken "
       "as part of the value; the line switches nothing on (its last character is not Y)"},
      {"RINGONCE Y: for a host on a shared line", Program::kCall,
       "RINGONCE line \"RINGONCE Y: for a host on a shared line\": a flag is switched on only by the last "
       "character of the line, so with \": for a host on a shared line\" after the Y the line switches nothing on"},
      {"overwrite yes", Program::kHost,
       "OVERWRITE line \"overwrite yes\": a flag is switched on only by the last character of the line, so with "
       "\"es\" after the Y the line switches nothing on"},
      {"USERAMDRIVE No", Program::kHost,
       "USERAMDRIVE line \"USERAMDRIVE No\": a flag is switched on only by the last character of the line, so "
       "with \"o\" after the N the line switches nothing on"},
      {"RECIEVEDIR C:\\IN", Program::kHost,
       "line \"RECIEVEDIR C:\\IN\": there is no key RECIEVEDIR, did you mean RECEIVEDIR? The line is ignored"},
      {"sendtiem 10:30", Program::kCall,
       "line \"sendtiem 10:30\": there is no key SENDTIEM, did you mean SENDTIME? The line is ignored"},
      {"  PORT 2", Program::kHost,
       "PORT line \"  PORT 2\": it begins with a blank, so it belongs to no key and is ignored"},
      // Read as written.
      {"BAUD   9600", Program::kHost, ""},
      {"BAUD 115200", Program::kHost, ""},
      {"PORT 2", Program::kHost, ""},
      {"PORTS 2", Program::kHost, ""},
      {"BUFFER 1024", Program::kHost, ""},
      {"RECEIVEDIR C:\\IN", Program::kHost, ""},
      {"INIT ATZ;S0=0", Program::kHost, ""},  // no blank before the ';': not a comment
      {"ALARM Y", Program::kHost, ""},
      {"ringonce y", Program::kCall, ""},
      {"RINGONCE N", Program::kCall, ""},  // off, as written
      {"RINGBACK Y", Program::kHost, ""},
      {"NUMBER 555 0100", Program::kHost, ""},  // the other program's key
      {"; a comment line", Program::kHost, ""},
      {"Remember to set the port", Program::kHost, ""},  // a word close to no key
      {"", Program::kHost, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The line end is added here, so a trailing blank in a case, as in "PORT 1 ", is still the
    // last character of its line.
    const std::vector<std::string> notices = ConfigNotices(std::string(c.line) + "\r\n", c.program);
    if (*c.notice == '\0') {
      // front() is reached only when the check fails, and then the list has at least one entry;
      // the streamed part of a passing check is not evaluated.
      EXPECT_TRUE(notices.empty()) << notices.front();
    } else {
      // Comparing whole lists checks the exact wording and also that no second notice was given
      // for the same line.
      EXPECT_EQ(notices, std::vector<std::string>{c.notice});
    }
  }
  // One notice per line, in file order.
  EXPECT_EQ(ConfigNotices("BAUD 9600\r\nPORT 2\r\nDEALY  18\r\n", Program::kHost).size(), 2u);
}

}  // namespace
}  // namespace vorn
