#include "link/vornlink.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

#include "link/driver.h"
#include "link/filelog.h"
#include "link/options.h"
#include "link/progress.h"
#include "platform/host.h"
#include "util/dos.h"
#include "util/infooptions.h"

namespace vorn {

namespace {

// A port opened by hand (no inherited line) runs at this speed.
constexpr int32_t kHandOpenedBaud = 115200;
// The most of a password file read: its first line is the password.
constexpr size_t kPasswordFileMost = 1024;

int Refuse(const std::string& why, bool with_usage) {
  std::string text = "vornlink: " + why + "\n";
  if (with_usage) text += std::string(kLinkUsage) + "\n";
  ConsoleWriteWithin(text, kClosingWriteUs);
  return kLinkBadUsage;
}

// The directory part of a DOS name, up to and with its last separator.
std::string DirectoryPart(const std::string& spec) {
  // The colon counts as a separator, so a bare drive keeps its place: "A:*.TXT" gives "A:",
  // "C:\DATA\*.TXT" gives "C:\DATA\", and "*.TXT" gives an empty string, which ExpandSendSpecs
  // reads as the current directory.
  size_t cut = spec.find_last_of("\\/:");
  return cut == std::string::npos ? "" : spec.substr(0, cut + 1);
}

// A descriptor number in an environment setting: -1 when it is none.
int DescriptorIn(const std::string& text) {
  int fd = 0;
  if (text.empty()) return -1;
  for (char c : text) {
    if (c < '0' || c > '9' || fd > 100000) return -1;
    fd = fd * 10 + (c - '0');
  }
  return fd;
}

int OpenLine(const LinkOptions& options, std::string* why) {
  std::string comfd;
  if (TheProcesses().GetEnv("VORN_COMFD", &comfd) && !comfd.empty()) {
    const int fd = DescriptorIn(comfd);
    if (fd < 0) {
      *why = "VORN_COMFD is not a descriptor number: " + comfd;
      return -1;
    }
    int err = TheLine().SerialAdopt(fd);
    if (err != 0) *why = "cannot use the line on descriptor " + comfd + ": " + std::strerror(err);
    return err;
  }
  int err = TheLine().SerialOpen(options.port, kHandOpenedBaud);
  if (err != 0) *why = "cannot open COM" + std::to_string(options.port) + ": " + std::strerror(err);
  return err;
}

// The first line of the password file, without its line end.
int ReadPasswordFile(const std::string& path, std::string* password, std::string* why) {
  Files& files = TheFiles();
  int handle = -1;
  if (files.OpenRead(path, &handle) != 0) {
    *why = "cannot read the password file " + path;
    return -1;
  }
  char buf[kPasswordFileMost];
  const int64_t n = files.Read(handle, buf, sizeof buf);
  files.Close(handle);
  std::string text(buf, static_cast<size_t>(std::max<int64_t>(n, 0)));
  std::fill(std::begin(buf), std::end(buf), '\0');
  *password = text.substr(0, text.find_first_of("\r\n"));
  std::fill(text.begin(), text.end(), '\0');
  if (n < 0 || password->empty()) {
    *why = "no password in the password file " + path;
    return -1;
  }
  return 0;
}

// The password: from --password-file, or on the descriptor the programs
// handed over; empty when there is none.
int ReadPassword(const LinkOptions& options, std::string* password, std::string* why) {
  if (!options.password_file.empty()) return ReadPasswordFile(options.password_file, password, why);
  std::string passfd;
  if (!TheProcesses().GetEnv(kPasswordFdVariable, &passfd)) return 0;
  const int fd = DescriptorIn(passfd);
  if (fd < 0 || TheProcesses().ReadInherited(fd, password) != 0 || password->empty()) {
    *why = std::string("no password on the descriptor ") + kPasswordFdVariable + " names";
    return -1;
  }
  return 0;
}

}  // namespace

std::vector<SendFile> ExpandSendSpecs(const std::vector<std::string>& specs, std::string* notes) {
  std::vector<SendFile> files;
  std::set<std::string> seen;
  for (const std::string& spec : specs) {
    const std::string dir = DirectoryPart(spec);
    std::string host_dir;
    const bool dir_found = ResolveDosName(dir.empty() ? "." : dir, &host_dir) == 0;
    int matches = 0;
    // An unresolved directory starts r at an error, so the loop is skipped and the specification
    // is reported below as matching nothing.
    for (int r = dir_found ? FindFirst(spec, 0) : kDosPathNotFound; r == 0; r = FindNext()) {
      std::string name(kFoundNameRoom, ' ');
      // FoundName fills the buffer and returns the length, to which the name is cut.
      name.resize(static_cast<size_t>(FoundName(&name)));
      SendFile f;
      f.path = host_dir + "/" + name;
      f.name = name;
      FileInfo info;
      if (TheFiles().Stat(f.path, &info) != 0 || !info.is_regular) continue;
      // Counted before the duplicate test, so a specification whose files were all listed by an
      // earlier one is not reported as matching nothing.
      ++matches;
      if (!seen.insert(f.path).second) continue;
      f.size = info.size;
      f.mtime_sec = info.mtime_sec;
      files.push_back(f);
    }
    if (matches == 0) *notes += "vornlink: no file matches " + spec + ": skipped\n";
  }
  return files;
}

int VornLinkMain() {
  if (AnswerInfoOption("vornlink", std::string(kLinkUsage) + "\n" + kLinkHelp)) return kLinkAllDone;
  LinkOptions options;
  std::string why;
  if (ParseLinkOptions(TheProcesses().Arguments(), &options, &why) != 0) return Refuse(why, true);

  std::string receive_dir;
  FileInfo info;
  if (ResolveDosName(options.receive_dir, &receive_dir) != 0 || TheFiles().Stat(receive_dir, &info) != 0 ||
      !info.is_dir)
    return Refuse("receive directory not found: " + options.receive_dir, false);

  // Read before anything else can fail: the pipe is not left unread.
  std::string password;
  if (ReadPassword(options, &password, &why) != 0) return Refuse(why, false);

  std::string notes;
  std::vector<SendFile> files = ExpandSendSpecs(options.specs, &notes);
  if (OpenLine(options, &why) != 0) return Refuse(why, false);
  ConsoleWriteWithin(notes, kClosingWriteUs);
  TheLine().SerialSetHardwareFlow(options.rts_cts);

  SessionSettings settings;
  settings.receive_dir = receive_dir;
  settings.max_block = options.max_block;
  settings.xon_xoff = options.xon_xoff;
  settings.overwrite = options.overwrite;
  settings.keep_partial = options.keep_partial;
  settings.resume = options.resume;
  settings.window = options.window;
  settings.password = password;
  settings.answering = options.answering;
  std::fill(password.begin(), password.end(), '\0');

  HostLine line;
  const int64_t start = line.NowMicros();
  SessionLog log;  // outlives the session, which tells it of its end
  LinkSession session(settings, std::move(files), start, &log);
  ProgressDisplay display(TheConsole().ConsoleIsTerminal());
  RunLink(&session, &line, [&](int64_t now) { display.Show(session, now - start); });
  const int64_t elapsed = line.NowMicros() - start;
  // A refused session has said so in its one line.
  if (!session.Refused()) LogSessionEnd(session.Reports(), elapsed);
  // The line goes first: the summary may wait for the terminal, the far side not.
  TheLine().SerialClose();
  display.Finish(session, elapsed);
  return session.ExitStatus();
}

}  // namespace vorn
