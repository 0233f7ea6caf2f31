#include "session/transfer.h"

#include <algorithm>

#include "platform/host.h"
#include "screen/screen.h"
#include "session/log.h"
#include "session/modem.h"
#include "session/program.h"
#include "util/runpart.h"
#include "session/startup.h"
#include "session/statusscreen.h"
#include "util/dos.h"
#include "util/timing.h"
#include "util/weekday1.h"

namespace vorn {

namespace {

TransferState& Transfer() { return CurrentPart<TransferState>::Get(); }

constexpr const char* kTotalText = "Total";
constexpr const char* kOneFile = " File";
constexpr const char* kFiles = " Files";
constexpr const char* kBytes = " bytes";
constexpr const char* kAllFiles = "*.*";
constexpr const char* kBytesAvailable = " bytes available";
constexpr const char* kSendingHead = "Sending ";
constexpr const char* kSendingTail = " via HSLink";
constexpr const char* kFailedToStart = "Transfer program failed to start: ";
constexpr const char* kTransferFailed = "Transfer failed with status ";

// The pieces of the command line, in their order.
constexpr const char* kProgramOptions = "  -@ -P";  // two blanks after the file name
constexpr const char* kReceiveOption = " -U";
constexpr const char* kBlockOption = " -S";
constexpr const char* kHardHandshake = " -HX";
constexpr const char* kSoftHandshake = " -HC";
constexpr const char* kNoHandshake = " -HX -HC";
constexpr const char* kOverwriteOption = " -O";
constexpr const char* kKeepPartialOption = " -K";
constexpr const char* kResumeOption = " -R";
constexpr const char* kWindowOption = " -W";
// With a password, the answering side proves it only once the caller has.
constexpr const char* kAnsweringOption = " --answering";

constexpr char kDosSeparator = '\\';
constexpr char kBlank = ' ';

bool Contains(const std::string& text, char c) { return text.find(c) != std::string::npos; }

// A text that must end at column end_col.
void PrintEndingAt(const std::string& text, int row, int end_col) {
  PrintAt(text, row, end_col + 1 - static_cast<int>(text.size()), StatusAttr());
}

// One row of the Sending window: the text, the count with "File" ending at
// column 39, the bytes ending at column 59.
void ShowCountRow(const std::string& text, const SendCount& count, int row) {
  PrintAt(text, row, kSendTextCol, StatusAttr());
  const std::string files = CountText(count.files);
  // The "s" of "Files" stands one column beyond where "File" ends.
  PrintEndingAt(files, row, count.files == 1 ? kCountEndCol : kCountEndCol + 1);
  PrintEndingAt(BytesText(count.bytes), row, kBytesEndCol);
}

void Add(SendCount* total, const SendCount& count) {
  total->files += count.files;
  total->bytes += count.bytes;
}

// Counts slot i, or ends the program with the invalid-file-name message.
void ExpandSlot(int i) {
  const std::string& spec = TheSettings().send_spec[i];
  if (ExpandSendSpec(spec, &Transfer().SendList.slot[i]) == kSpecRejected)
    FatalMessage({{8, "Invalid file name in configuration"}, {9, "file. " + spec}, {14, kAborting}});
}

void ShowReceivingArea() {
  const std::string& dir = TheSettings().receive_dir;
  PrintAt(dir + kAllFiles, kReceiveRow, kReceiveCol, StatusAttr());
  PrintAt(NumText(static_cast<double>(DiskFree(dir))) + kBytesAvailable, kFreeSpaceRow, kFreeSpaceCol,
          StatusAttr());
}

std::string JoinedSpecs() {
  std::string list;
  for (const std::string& spec : TheSettings().send_spec) {
    if (spec.empty()) continue;
    if (!list.empty()) list += kBlank;
    list += spec;
  }
  return list;
}

// Runs TransferCommand and waits for it; its exit status. A program that
// cannot be started leaves one log line, the session goes on as after a
// failed transfer.
int RunTransferProgram() {
  const std::vector<std::string> words = CommandWords(Transfer().TransferCommand);
  if (words.empty()) return kTransferNotStarted;
  std::string exe;
  if (ResolveDosName(words[0], &exe) == kDosInvalidDrive) {
    WriteLogLine(kFailedToStart + words[0] + ": invalid drive");
    return kTransferNotStarted;
  }
  // The password goes on a pipe of its own: never the command line, the environment or the log.
  TheProcesses().SetChildSecret(TheSettings().password);
  const RunResult result = TheProcesses().RunProgram(exe, std::vector<std::string>(words.begin() + 1, words.end()));
  TheProcesses().SetChildSecret("");
  if (result.start_error == 0) return result.exit_status;
  WriteLogLine(kFailedToStart + words[0] + ": " + result.reason);
  return kTransferNotStarted;
}

}  // namespace

int ExpandSendSpec(const std::string& spec, SendCount* count) {
  int result = FindFirst(spec, 0);
  // A wildcard that matches nothing is an outbox with nothing in it yet: the
  // transfer program expands it afresh at every session. A name without one
  // must name a file that is there.
  const bool wildcard = Contains(spec, '*') || Contains(spec, '?');
  if (!wildcard && (result == kDosNoMoreFiles || result == kDosFileNotFound)) return kSpecRejected;
  while (result == kDosOk) {
    count->bytes += FoundBytes();
    ++count->files;
    result = FindNext();
  }
  return kDosOk;
}

std::string CountText(int files) { return NumText(files) + (files == 1 ? kOneFile : kFiles); }

std::string BytesText(int64_t bytes) { return NumText(static_cast<double>(bytes)) + kBytes; }

void BuildSendList() {
  const Settings& s = TheSettings();
  SendListCounts& list = Transfer().SendList;
  list = SendListCounts{};
  if (!s.send_spec[0].empty()) ExpandSlot(0);
  if (list.slot[0].files == 0) {
    // The other slots are neither counted nor shown; they still go to the transfer program.
    PrintAt(kNoFilesSelected, kSendFirstRow, kSendTextCol, StatusAttr());
  } else {
    for (int i = 0; i < kSendSlots; ++i) {
      if (s.send_spec[i].empty()) continue;
      if (i > 0) ExpandSlot(i);
      ShowCountRow(s.send_spec[i], list.slot[i], kSendFirstRow + i);
      Add(&list.total, list.slot[i]);
    }
    ShowCountRow(kTotalText, list.total, kSendTotalRow);
  }
  ShowReceivingArea();
  Transfer().FileList = JoinedSpecs();
}

void BuildTransferCommand() {
  const Settings& s = TheSettings();
  TransferState& transfer = Transfer();
  transfer.receive_dir = s.receive_dir;
  if (!s.receive_dir.empty() && s.receive_dir.back() == kDosSeparator) transfer.receive_dir.pop_back();
  std::string c = s.protocol_dir + kProtocolProgram + kProgramOptions + std::to_string(s.port);
  c += kReceiveOption + transfer.receive_dir;
  c += kBlockOption + std::to_string(s.buffer);
  if (s.handshake_hard) c += kHardHandshake;
  if (s.handshake_soft) c += kSoftHandshake;
  if (s.handshake_none) c += kNoHandshake;
  if (s.overwrite) c += kOverwriteOption;
  if (s.keep_partial) c += kKeepPartialOption;
  if (s.resume_aborted) c += kResumeOption;
  c += kWindowOption + std::to_string(s.window);
  if (!s.password.empty() && CurrentProgram() == Program::kHost) c += kAnsweringOption;
  c += kBlank + transfer.FileList;
  transfer.TransferCommand = c;
}

std::vector<std::string> CommandWords(const std::string& command) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < command.size()) {
    // With no blank left, find gives npos and min turns it into the text's end, so the last word
    // is still taken. In "A  B" the second blank gives end == at, an empty piece that is skipped.
    const size_t end = std::min(command.find(kBlank, at), command.size());
    if (end > at) words.push_back(command.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

int RunTransferSession() {
  const bool host = CurrentProgram() == Program::kHost;
  const std::string sending = kSendingHead + Transfer().FileList + kSendingTail;
  ComFlushInput();
  if (host) {
    ShowStatus(sending);
    WriteLogLine(sending);
    // The other side sees what is about to come.
    SendModemCommand(sending);
    ComFlushInput();
    SaveScreen(&Transfer().saved_screen);
    ClockEnable(0);
  } else {
    WriteLogLine(sending);
    ClockEnable(0);
    SaveScreen(&Transfer().saved_screen);
  }
  const int status = RunTransferProgram();
  // A refused password has its own line from the transfer program, which knows which side refused.
  if (status != 0 && status != kTransferRefused)
    WriteLogLine(kTransferFailed + std::to_string(status) + " at " + TimeText());
  HangUpLine();
  RedrawAfterSession();
  RestoreScreen(&Transfer().saved_screen);
  return status;
}

}  // namespace vorn
