/*
 * Takes a program from its launch to the point where its settings are complete and its directories
 * are proven usable. RunStartupChecks drives the steps, and their order matters: the configuration
 * file is read first, the command line is applied over it, and defaults then fill what is still
 * zero. All steps work on the one current Settings object, so a later step sees what an earlier
 * one settled. The log opens midway, once its directory has passed, and the transfer program is
 * located before it is checked and perhaps copied to a RAM disk.
 */
#include "session/startup.h"

#include "platform/host.h"
#include "screen/screen.h"
#include "session/config.h"
#include "session/log.h"
#include "session/program.h"
#include "util/runpart.h"
#include "session/statusscreen.h"
#include "util/dos.h"
#include "util/rinstr.h"
#include "util/textops.h"

namespace vorn {

namespace {

// The settings while the start-up completes them; read-only afterwards.
Settings& SettingsToComplete() { return CurrentPart<Settings>::Get(); }

constexpr const char* kHostConfig = "VORNHOST.CFG";
constexpr const char* kCallConfig = "VORNCALL.CFG";
// How the messages name the configuration file.
constexpr const char* kHostCheckConfig = "(Check VornHost.CFG)";
constexpr const char* kCallCheckConfig = "(Check VornCall.CFG)";

// The line settings on row 4 of the status screen.
constexpr int kSettingsRow = 4;
constexpr int kPortCol = 12;
constexpr int kBaudCol = 25;
constexpr int kIrqCol = 40;
// Vorn Host shows ringback here and Vorn Call its number one column to the left; a run uses only
// one of the two.
constexpr int kRingbackCol = 58;
constexpr int kNumberCol = 57;

// The RAM-disk texts of the status line; the blanks cover a longer text before.
const std::string kStatusPad(16, ' ');
constexpr const char* kSearchingRamDisk = "Searching for Ram Disk...";
constexpr const char* kNoRamDisk = "No Ram Disk Found                ";
constexpr const char* kFoundRamDisk = "Found Ram Disk ";
constexpr const char* kCopyingTo = "Copying HSLINK.EXE to ";

// Vorn Host looks at this many PATH entries, skipping the empty ones.
constexpr int kHostPathEntries = 1000;

bool Calling() { return CurrentProgram() == Program::kCall; }
const char* CheckConfigLine() { return Calling() ? kCallCheckConfig : kHostCheckConfig; }

// An empty text would become a bare backslash, the root, so the PATH search drops empty entries
// before calling this.
std::string WithBackslash(std::string dir) {
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

// --- The directory checks: what differs between the kinds.
struct KindTexts {
  const char* cant_use;
  // Joined straight onto the directory text in the window, so it brings its own leading blank.
  const char* because;
  // The file name looked up in the directory. Only the protocol kind needs the file to exist; for
  // the others the answer merely shows whether the path does.
  const char* probe;
  const char* cant_find;
  int host_aborting_row, call_aborting_row;  // after "Can't find"
};

const KindTexts& TextsOf(DirectoryKind kind) {
  static const KindTexts kLog = {"Can't use log directory", " because", kJunkProbe, "Can't find Log Directory", 11, 12};
  static const KindTexts kProtocol = {"Can't use protocol directory", " because", kProtocolProbe,
                                      "Can't find Protocol Directory", 11, 11};
  static const KindTexts kReceive = {"Can't use receive directory", " because.", kJunkProbe,
                                     "Can't find Receive Directory", 12, 12};
  static const KindTexts kSend = {"Can't use send directory", " because ", kJunkProbe, "Can't find Send Directory", 12,
                                  12};
  switch (kind) {
    case DirectoryKind::kLog: return kLog;
    case DirectoryKind::kProtocol: return kProtocol;
    case DirectoryKind::kReceive: return kReceive;
    case DirectoryKind::kSend: break;
  }
  return kSend;
}

// The transfer program missing from the protocol directory.
constexpr const char* kNoProgramInDir = "Can't find HSLINK.EXE in specified";
constexpr int kNoProgramHostAbortingRow = 11;
constexpr int kNoProgramCallAbortingRow = 12;
constexpr int kDriveAbortingRow = 13;

// Why a drive cannot be used, by DriveStatus.
const char* DriveReason(int status) {
  // A status other than these two, known or not, reads as a missing drive.
  switch (status) {
    case kDriveUnreadable: return "the disk is unformatted.";
    case kDriveNotReady: return "the drive is empty.";
    default: return "you have no such drive!";
  }
}

int AbortingRow(int host_row, int call_row) { return Calling() ? call_row : host_row; }

// The window names only the directory; the notice says where else was looked.
void SayWhereTheProtocolWasLookedFor(const std::string& dir) {
  const std::string file = Calling() ? kCallConfig : kHostConfig;
  std::string path;
  TheProcesses().GetEnv("PATH", &path);
  if (dir.empty())
    TheConsole().Notice(std::string(kProtocolProgram) + " was looked for beside the program (" + ProgramDir() +
                        "), along the PATH (" + path + ") and in the current directory; PROTOCOLPATH in " +
                        file + " names the directory that holds it");
  else
    TheConsole().Notice("PROTOCOLPATH in " + file + " names " + dir + ", which holds no " + kProtocolProgram);
}

}  // namespace

// Keeps everything up to and including the last backslash: for C:\VORN\VORNHOST.EXE the position
// is 8 and the result C:\VORN\. Callers append a file name directly, so the backslash has to stay.
// Without one in the path the result is empty.
std::string ProgramDir() {
  std::string path;
  int length = ProgramPath(&path);
  path.resize(static_cast<size_t>(length));
  int last = RINSTR(path, "\\");
  return path.substr(0, static_cast<size_t>(last));
}

std::string ConfigFileName() { return ProgramDir() + (Calling() ? kCallConfig : kHostConfig); }

void CheckConfigurationFile() {
  const std::string name = ConfigFileName();
  // An answer other than yes counts as missing, whatever the reason.
  if (FileStatus(name) == kDosYes) return;
  ShowFatalAndWait(kFatalSweepHz, {{8, "Can't find configuration file"}, {9, name}, {11, kAborting}},
                   FatalAttr());
  // Neither log nor port is open yet, so for Vorn Host this end comes down to the closing window
  // and the wiped screen.
  if (!Calling()) EndProgram();
  // Vorn Call: nothing is open yet; the screen is wiped and the program ends.
  WipeAndExit();
}

void ApplyCommandLine(const std::string& tail) {
  // Changes the settings in place, on top of what the configuration file gave.
  const int result = ApplyCommandLineText(tail, CurrentProgram(), &SettingsToComplete());
  if (result == kConfigOk) return;
  if (result == kCommandLineTooManyFiles)
    FatalMessage({{8, "At most three files can be given"},
                  {9, "after /S: three names or wildcards."},
                  {10, "Quote a wildcard so that the shell"},
                  {11, "leaves it alone: " + std::string(Calling() ? "vorncall" : "vornhost") + " /s '*.txt'"},
                  {13, kAborting}});
  const std::string name = Calling() ? "Call" : "Host";
  const std::string exe = Calling() ? "VORNCALL" : "VORNHOST";
  const std::string lower = Calling() ? "vorncall" : "vornhost";
  // The usage window answers each remaining error. Row 15 is filled for Vorn Call only, and the
  // aborting line stays on row 16 for both.
  std::vector<FatalLine> lines = {
      {8, "The command line you entered confuses"},
      {9, "me!  You may start Vorn " + name + " by typing"},
      {10, "the name of the .exe, in which case the"},
      {11, "files sent will be those found in"},
      {12, exe + ".CFG.  You may also start with"},
      {13, Calling() ? "VORNCALL/S filename(s)" : "VORNHOST/S [d:][path] filename(s)"},
      {14, "     i.e " + lower + "/s c:\\readme.txt"},
  };
  if (Calling()) lines.push_back({15, "or /P is the phone number (now)"});
  lines.push_back({16, kAborting});
  FatalMessage(lines);
}

void CompleteLineSettings() {
  Settings& s = SettingsToComplete();
  auto show = [](const std::string& text, int col) {
    PrintAt(text, kSettingsRow, col, StatusAttr());
  };
  // Zero stands for a value not given, here and in the numeric checks below. The port comes first
  // because the default IRQ is derived from it.
  if (s.port == 0) s.port = kDefaultPort;
  show(NumText(s.port), kPortCol);
  if (s.irq == 0) s.irq = DefaultIrq(s.port);
  show(NumText(s.irq), kIrqCol);
  if (s.baud == 0) s.baud = kDefaultBaud;
  if (Calling()) {
    show(NumText(s.baud), kBaudCol);
    if (s.buffer == 0) s.buffer = kDefaultBuffer;
    // RemoveChars returns the new length and the resize cuts the leftover tail: "555 12 34" has 9
    // characters and ends as the 7 of "5551234".
    s.number.resize(static_cast<size_t>(RemoveChars(&s.number, " ")));
    show(s.number, kNumberCol);
    if (s.delay == 0) s.delay = kDefaultDelay;
    s.send_time = Upper(s.send_time);
    // Pads a one-digit hour: "9:30" has four characters and becomes "09:30", while "21:30" has
    // five and stays.
    if (s.send_time.size() == 4) s.send_time = "0" + s.send_time;
    if (s.timeout == 0) s.timeout = kDefaultTimeout;
    // No ring time of its own, or one that cannot be waited: the default.
    if (s.ring_time <= 0) s.ring_time = kDefaultRingTime;
    return;
  }
  if (s.timeout == 0) s.timeout = kDefaultTimeout;
  show(NumText(s.baud), kBaudCol);
  if (s.delay == 0) s.delay = kDefaultDelay;
  show(s.ringback_off ? "Off" : "On", kRingbackCol);
  if (s.buffer == 0) s.buffer = kDefaultBuffer;
}

// Joins without a separator, so dir must end in a backslash or be empty.
bool HoldsProtocolProgram(const std::string& dir) { return FileStatus(dir + kProtocolProgram) == kDosYes; }

// A directory that is already set wins and nothing is searched. When the search finds nothing the
// setting stays empty, and CheckDirectory then probes for the bare file name.
void FindProtocolProgram() {
  Settings& s = SettingsToComplete();
  if (!s.protocol_dir.empty()) return;
  // A program copied into a directory of its own has the transfer program beside it.
  const std::string own_dir = ProgramDir();
  if (!own_dir.empty() && HoldsProtocolProgram(own_dir)) {
    s.protocol_dir = own_dir;
    return;
  }
  // Vorn Host asks for entries 0 to 1000 and steps over empty ones, so the count is what ends its
  // search. Vorn Call has no count and relies on an empty entry to stop.
  for (int n = 0; Calling() || n <= kHostPathEntries; ++n) {
    std::string dir = PathEntry(n);
    if (dir.empty()) {
      if (Calling()) return;  // the first empty entry ends Vorn Call's search
      continue;
    }
    dir = WithBackslash(dir);
    if (HoldsProtocolProgram(dir)) {
      s.protocol_dir = dir;
      return;
    }
  }
}

// The part of a file specification up to its last slash of either kind: C:\OUT\*.TXT gives
// C:\OUT\, and a plain *.TXT gives the empty text.
std::string SendDirectory(const std::string& spec) {
  size_t cut = spec.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : spec.substr(0, cut + 1);
}

// Tests the drive first, then looks up a probe file in the directory. The directory text must end
// in a separator, since the probe name is appended as it is.
void CheckDirectory(DirectoryKind kind, const std::string& text) {
  const KindTexts& t = TextsOf(kind);
  // A receive directory left empty (its key missing or misspelt, or without
  // a value) would have every call fail inside the transfer program: it is
  // refused as a missing one is.
  const bool no_receive_dir = kind == DirectoryKind::kReceive && (text.empty() || text == "\\");
  int drive = no_receive_dir ? kDriveUsable : DriveStatus(text.substr(0, 3));
  if (drive != kDriveUsable)
    FatalMessage({{8, t.cant_use},
                  {9, text + t.because},
                  {10, DriveReason(drive)},
                  {11, CheckConfigLine()},
                  {kDriveAbortingRow, kAborting}});
  // A send entry is a file specification, so its name or wildcard is cut off before the probe is
  // added.
  const std::string dir = kind == DirectoryKind::kSend ? SendDirectory(text) : text;
  int status = no_receive_dir ? kDosPathNotFound : FileStatus(dir + t.probe);
  // Only a missing path is refused here. A file-not-found answer means the directory is there,
  // which is enough for the log, receive and send kinds.
  if (status == kDosPathNotFound)
    FatalMessage({{8, t.cant_find},
                  {9, dir},
                  {10, CheckConfigLine()},
                  {AbortingRow(t.host_aborting_row, t.call_aborting_row), kAborting}});
  // For the protocol directory the probe must be found too, because sessions run the program from
  // it.
  if (kind == DirectoryKind::kProtocol && status == kDosFileNotFound) {
    SayWhereTheProtocolWasLookedFor(dir);
    FatalMessage({{8, kNoProgramInDir},
                  {9, "directory (" + dir + ")"},
                  {10, CheckConfigLine()},
                  {AbortingRow(kNoProgramHostAbortingRow, kNoProgramCallAbortingRow), kAborting}});
  }
}

void CheckTransferDirectories() {
  const Settings& s = TheSettings();
  CheckDirectory(DirectoryKind::kProtocol, s.protocol_dir);
  CheckDirectory(DirectoryKind::kReceive, s.receive_dir);
  // Empty send entries are unused and skipped, whereas an empty receive directory is refused.
  for (const std::string& spec : s.send_spec)
    if (!spec.empty()) CheckDirectory(DirectoryKind::kSend, spec);
}

void SettleInitString() {
  Settings& s = SettingsToComplete();
  if (s.init.empty()) s.init = kDefaultInit;
}

// Copying is optional: each early return leaves protocol_dir as it was, and the transfer program
// then runs from its checked directory.
void StageProtocol() {
  Settings& s = SettingsToComplete();
  if (s.no_ram_drive) return;
  ShowStatus(kSearchingRamDisk);
  int letter = FindRamDisk();
  if (letter == 0) {
    ShowStatus(kNoRamDisk);
    return;
  }
  // The letter becomes a root path, so E gives E:\, ready for a file name to be appended.
  const std::string root = std::string(1, static_cast<char>(letter)) + ":\\";
  ShowStatus(kFoundRamDisk + root + kStatusPad);
  // Only Vorn Host asks for free room beforehand; Vorn Call goes straight to the copy.
  if (!Calling() && DiskFree(root) < kRamDiskRoom) return;
  ShowStatus(kCopyingTo + root + kStatusPad);
  // A RAM disk that may not run programs (mounted noexec) would make every
  // session fail to start: it counts as a failed copy.
  std::string host_root;
  if (DriveDirectory(static_cast<char>(letter), &host_root) != kDosOk || !TheFiles().AllowsExecution(host_root))
    return;
  // The setting moves to the RAM disk only after a complete copy, so a failed one never leaves it
  // naming a directory without the program.
  if (CopyFile(s.protocol_dir + kProtocolProgram, root + kProtocolProgram) == kDosOk) s.protocol_dir = root;
}

// Each notice is prefixed with the configuration file's path, and all are queued before the one
// call that shows them.
void SayConfigNotices(const std::vector<std::string>& notices) {
  if (notices.empty()) return;
  for (const std::string& notice : notices) TheConsole().Notice(ConfigFileName() + ": " + notice);
  TheConsole().ShowNoticesNow();
}

void RunStartupChecks(const std::string& tail) {
  const std::string outside = WorkingDirectoryWarning();
  if (!outside.empty()) TheConsole().Notice(outside);
  CheckConfigurationFile();
  std::vector<std::string> notices;
  // The notices are kept beyond their display because the log is not open yet; they are written to
  // it further down.
  ReadConfiguration(ConfigFileName(), &notices);
  SayConfigNotices(notices);
  ApplyCommandLine(tail);
  // Has to follow both the file and the command line, or a default would hide that a value was
  // never given.
  CompleteLineSettings();
  FindProtocolProgram();
  const Settings& s = TheSettings();
  // Checked even when logging is off, and ahead of OpenLog, which needs the directory.
  CheckDirectory(DirectoryKind::kLog, s.log_dir);
  // Must come before OpenLog, which puts this run's own log path into VORN_LOG; afterwards it
  // could take that path away.
  KeepOutsideLogFromChildren();
  if (s.log_on) OpenLog();
  // Without an open log these calls do nothing.
  for (const std::string& notice : notices) WriteLogLine(notice);
  CheckTransferDirectories();
  SettleInitString();
  // Comes last because it copies from the protocol directory, which has to be found and checked by
  // then.
  StageProtocol();
}

}  // namespace vorn
