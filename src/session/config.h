// The configuration file and the settings of one program run.
//
// Each program reads a plain text file beside its executable (VORNHOST.CFG,
// VORNCALL.CFG): a line that begins with a key sets one value, every other
// line is ignored. The values are taken by fixed rules per key, several of
// them fixed-width (BAUD from the last 6 characters of its line, PORT from the
// last one, ...): that is the file's form and existing files rely on it.
// Only the first 100 lines are read; a flag a line has switched on stays on;
// for every other value the last line wins.
//
// The text handling (ApplyConfigText and the command lines) is pure and works
// on a Settings record, so it can be tested and fuzzed without the screen.
// ReadConfiguration adds the file and the fatal windows around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/program.h"

namespace vorn {

constexpr int kSendSlots = 3;
constexpr int kConfigLineLimit = 100;

// Every configuration value of one run. A 0 or an empty text means "not
// given": the start-up puts the defaults in after the file and the command
// line have been taken. Integers stay within 16 bits (BAUD within 32).
struct Settings {
  std::string init;              // INIT, letters as written
  int port = 0;                  // PORT
  int irq = 0;                   // IRQ
  int32_t baud = 0;              // BAUD
  int buffer = 0;                // BUFFER: 512, 1024, 2048 or 4096 once read
  std::string receive_dir;       // RECEIVEDIR, upper case, ends in '\' when given
  std::string protocol_dir;      // PROTOCOLPATH (ends in '\' when given); the PATH search and
                                 // the RAM-disk staging may change it at start-up
  std::string send_spec[kSendSlots];  // SENDFILE or the /S names, upper case
  int delay = 0;                 // DELAY, timer ticks
  bool ringback_off = false;     // RINGBACK ... N
  bool alarm = false;            // ALARM ... Y
  bool handshake_hard = false;   // HANDSHAKE HARD
  bool handshake_soft = false;   // HANDSHAKE SOFT
  bool handshake_none = false;   // HANDSHAKE NONE
  int timeout = 0;               // TIMEOUT, seconds to wait for CONNECT
  bool overwrite = false;        // OVERWRITE ... Y
  bool keep_partial = false;     // KEEPPARTIAL ... Y
  bool resume_aborted = false;   // RESUMEABORTED ... Y
  bool cont_on_error = false;    // CONTONERROR ... Y
  int window = 0;                // WINDOW
  bool log_on = false;           // a LOG line was seen
  std::string log_dir;           // LOG, letters as written, ends in '\'
  std::string log_file;          // log_dir + "Vorn.log"
  bool no_ram_drive = false;     // USERAMDRIVE ... N
  std::string number;            // NUMBER (Vorn Call)
  std::string send_time;         // SENDTIME (Vorn Call), last 5 characters
  bool ring_once = false;        // RINGONCE ... Y (Vorn Call): ring once, hang up, call back
  int ring_time = 0;             // RINGTIME (Vorn Call): seconds the first call rings without RINGING
  // Recognised and kept; nothing reads them.
  std::string password;          // PASSWORD, word rule, letters as written
  bool name = false;             // NAME ... Y
  bool debug = false;            // DEBUG ... Y
};

// The values the start-up puts in place of a 0 or an empty text.
constexpr int kDefaultPort = 2;
constexpr int32_t kDefaultBaud = 2400;
constexpr int kDefaultBuffer = 2048;
constexpr int kDefaultDelay = 9;
constexpr int kDefaultTimeout = 60;
constexpr int kDefaultRingTime = 5;
constexpr const char* kDefaultInit = "AT E1Q0V1X4L3M1&C1&D2 S7=55 S11=60 S0=0";
// The interrupt line of a port when none is given: 4 for COM1 and COM3, 3 for
// COM2 and COM4, none (0) for the others.
int DefaultIrq(int port);

// The one Settings record of this program run, as the start-up completed it.
// Only the start-up writes it (ReadConfiguration, RunStartupChecks); a value
// derived from a setting later keeps a name of its own beside it.
const Settings& TheSettings();

// --- Results of the text handling
constexpr int kConfigOk = 0;
constexpr int kConfigInvalidBuffer = 1;   // a BUFFER line not 512, 1024, 2048 or 4096
constexpr int kCommandLineConfused = 2;   // a command tail without the expected switch
constexpr int kCommandLineTooManyFiles = 3;  // more than three names after /S

// The valid BUFFER values, which are also the transfer program's block sizes.
bool ValidBufferSize(int value);

// The number at the start of text (sign, digits, a decimal point), rounded to
// the nearest integer with a half going to the even neighbour; 0 when the text
// does not start with a number. A value outside [lo, hi] counts as not given: 0.
int64_t ConfigNumber(const std::string& text, int64_t lo, int64_t hi);

// Fills the send slots from a send text: the part before the first blank,
// the part before the next blank, and the rest (names beyond the third stay
// part of the third). A text without a second or third part leaves those
// slots as they were.
void SplitSendSpecs(const std::string& text, Settings* settings);

// Every key of either program, in the order they are tested.
std::vector<std::string> ConfigKeyNames();

// Applies one configuration line of the program to settings: kConfigOk, or
// kConfigInvalidBuffer when the line was a BUFFER line with a wrong value.
int ApplyConfigLine(const std::string& line, Program program, Settings* settings);
// The lines of a file's text (CR LF, LF or CR ended; a last line may lack it;
// a DOS end-of-file mark ends the text), at most kConfigLineLimit of them.
std::vector<std::string> ConfigLines(const std::string& text);
// Applies the first 100 lines of text in order; stops at an invalid BUFFER
// line (kConfigInvalidBuffer), later lines untouched.
int ApplyConfigText(const std::string& text, Program program, Settings* settings);

// One notice per line that the rules read otherwise than its writer most
// likely meant: a fixed-width number that does not fill its field, a comment
// after a value that runs to the end of the line, a misspelt key, a key behind
// a blank. Each names the line and what was used; nothing is changed.
std::vector<std::string> ConfigNotices(const std::string& text, Program program);

// --- Command lines (the tail as CommandTail gives it)
// Vorn Host: "/S" and up to three send specifications, which replace SENDFILE.
int ApplyHostCommandLine(const std::string& tail, Settings* settings);
// Vorn Call: "/S" with send specifications and "/P" with a phone number, in
// either order.
int ApplyCallCommandLine(const std::string& tail, Settings* settings);
// The program's own command line.
int ApplyCommandLineText(const std::string& tail, Program program, Settings* settings);

// --- The fatal message window, in which both programs show every error that stops them

// Sweeps that start a fatal message, down to kSweepEndHz: configuration,
// command-line, directory and file errors; modem errors.
constexpr int kFatalSweepHz = 750;
constexpr int kModemSweepHz = 7500;
constexpr int kSweepEndHz = 50;
// Message lines stand at column 21, from row 8 on; the key prompt at (17, 32).
constexpr int kFatalTextCol = 21;
constexpr int kFatalFirstRow = 8;
constexpr int kPressKeyRow = 17;
constexpr int kPressKeyCol = 32;
constexpr const char* kPressAnyKey = "Press any key...";
constexpr const char* kAborting = "Aborting...";

// One line of a fatal message.
struct FatalLine {
  int row;
  std::string text;
};

// Yellow on red, the colour of the fatal messages of the start-up.
int FatalAttr();
// Stops the clock and draws the "SORRY...." window (interior rows 7-17,
// columns 20-60, yellow on red); writes no message itself.
void FatalWindow();
// Any key, taken and thrown away (an extended key with its scan code). A
// terminating signal instead ends the program in order. Without a keyboard
// (no terminal) it returns at once.
void WaitForAnyKey();
// The lines of a fatal message at column 21 in attr and press_text at
// (17, 32); the message is also given to the host as a notice, and the
// program will end with kExitFailure.
void ShowFatalLines(const std::vector<FatalLine>& lines, int attr, const std::string& press_text);
// A fatal message up to the key: the sweep from from_hz down to 50 Hz, the
// window, the lines at column 21 in attr, press_text at (17, 32), then a wait
// for any key, which is taken and thrown away. The caller ends the program.
void ShowFatalAndWait(int from_hz, const std::vector<FatalLine>& lines, int attr,
                      const std::string& press_text = kPressAnyKey);
// A start-up fatal message (750 Hz, yellow on red, "Press any key..."), then EndProgram.
[[noreturn]] void FatalMessage(const std::vector<FatalLine>& lines);

// Reads the configuration file (a DOS name) into the run's settings with the rules
// of the running program. Ends the program with its message when the file
// cannot be read or holds an invalid BUFFER value. *notices, when given,
// gets the file's notices (ConfigNotices).
void ReadConfiguration(const std::string& file_name, std::vector<std::string>* notices = nullptr);

}  // namespace vorn
