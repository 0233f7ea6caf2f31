// The send list and the transfer session.
//
// At start-up the send specifications (the three slots that SplitSendSpecs of
// session/config.h fills from SENDFILE or the /S names) are counted against
// the disk once and shown in the Sending window, and the transfer program's
// command line is built once; every connected call then runs that same
// command. The counts show the disk as it was at start-up; the transfer
// program gets the specifications themselves and sends what matches then.
//
// The command is run without a shell: split at blanks, the first word taken
// as the DOS path of the executable, the others passed as they are, so no
// file name is ever interpreted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "session/config.h"

namespace vorn {

// What one send specification matched at start-up.
struct SendCount {
  int files = 0;
  int64_t bytes = 0;
};

// The counts of the three slots and their totals.
struct SendListCounts {
  SendCount slot[kSendSlots];
  SendCount total;
};

// What the send list and the transfer session keep in a run.
struct TransferState {
  SendListCounts SendList;
  // The non-empty specifications in slot order, joined by one blank each.
  std::string FileList;
  // The transfer program's command line, built once per run.
  std::string TransferCommand;
  // RECEIVEDIR without its closing backslash, as the command line gives it.
  std::string receive_dir;
  // The screen as it was when the transfer program got it.
  ScreenBuffer saved_screen;
};

// Where the Sending window and the Receiving area stand.
constexpr int kSendFirstRow = 13;
constexpr int kSendTotalRow = 17;
constexpr int kSendTextCol = 7;
constexpr int kCountEndCol = 39;   // the word "File" ends here; the "s" of "Files" is one further
constexpr int kBytesEndCol = 59;
constexpr int kReceiveRow = 20;
constexpr int kReceiveCol = 7;
constexpr int kFreeSpaceRow = 22;
constexpr int kFreeSpaceCol = 15;
constexpr const char* kNoFilesSelected = "No files selected for transmission...";

// Results of ExpandSendSpec besides 0.
constexpr int kSpecRejected = 1;  // the invalid-file-name message must end the program

// Counts the ordinary files spec matches into *count. kSpecRejected when a
// specification without a wildcard names no file; otherwise 0, with what was
// counted before the search stopped (nothing for a wildcard that matches
// nothing).
int ExpandSendSpec(const std::string& spec, SendCount* count);

// The count text (" 1 File", " 12 Files") and the byte text (" 300 bytes").
std::string CountText(int files);
std::string BytesText(int64_t bytes);

// Expands the slots, writes the Sending rows and the Receiving area, builds
// FileList. A rejected specification ends the program with its message.
void BuildSendList();
// Builds TransferCommand from the settings, the protocol directory and
// FileList, with the receive directory without its trailing backslash.
void BuildTransferCommand();

// The command text as the words the program is run with: split at blanks,
// several blanks counting as one.
std::vector<std::string> CommandWords(const std::string& command);

// Hands the line and the screen to the transfer program for one connected
// call and takes them back: the line is hung up and the status screen is as
// it was when this returns. Returns the transfer program's exit status (0 for
// a good transfer; kTransferNotStarted when it could not be started); one
// that is not 0 is logged as "Transfer failed with status N at hh:mm:ss",
// but for kTransferRefused. With PASSWORD the transfer program reads the
// password on an inherited pipe (VORN_PASSFD); Vorn Host adds --answering.
int RunTransferSession();
// The status of a transfer program that could not be started, as a shell gives it.
constexpr int kTransferNotStarted = 127;
// The transfer program's status when the password refused the session, on
// either side: it has logged which; no other line is written for it.
constexpr int kTransferRefused = 3;

}  // namespace vorn
