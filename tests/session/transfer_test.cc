/*
 * Checks the send list, the transfer program's command line and the whole transfer session on a
 * simulated host, where screen, log, port and time can be compared exactly. The steps feed one
 * another through the current run's state: BuildSendList leaves the counts and the joined names,
 * BuildTransferCommand ends the command with those names, and RunTransferSession runs that
 * command. The first fixture supplies a small drive C: and a dotted screen. The second adds a
 * drawn status screen, an open port and log, and a runner called in place of the transfer program.
 * Cases in a loop each start from a fresh set-up, so nothing carries over between them.
 */
#include "session/transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/vornhost.h"
#include "call/vorncall.h"
#include "session/sessionsim.h"
#include "util/weekday1.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing_sessionsim::kBlackOnCyan;
using testing_sessionsim::kSec;
using testing_sessionsim::PageText;
using testing_sessionsim::ScriptedPeer;

// The simulated time of the one key press. It answers the "Press any key..." page of a program
// that aborts.
constexpr int64_t kKeyAt = 20 * kSec;

// Expected rows are written against the dots that SetUp prints, so a cell the code blanks differs
// from one it never touched.
class TransferTest : public testing_sessionsim::SessionSimTest {
 protected:
  // The base set-up goes first, since the rest works on its tree and host. File numbers are 100 +
  // i without the first digit: 1 gives 01 and 12 gives 12, so the names are A01.TXT to A12.TXT.
  void SetUp() override {
    SessionSimTest::SetUp();
    // Twelve text files of 100 bytes, one document of 300, one of 3 GiB.
    for (int i = 1; i <= 12; ++i) File("OUT/A" + std::to_string(100 + i).substr(1) + ".TXT", std::string(100, 't'));
    File("OUT/ONE.DOC", std::string(300, 'd'));
    File("BIG/HUGE.DAT", "");
    // Resizing sets the length without writing the data. 3 << 30 is 3221225472, more than a signed
    // 32-bit number holds, hence the LL here and a case below that shows the size in full.
    fs::resize_file(root_ + "/BIG/HUGE.DAT", 3LL << 30);
    fs::create_directories(root_ + "/IN");
    fs::create_directories(root_ + "/EMPTY");
    // An arbitrary figure that the receiving area has to show on row 22.
    host_->SetFreeBytes(root_, 123456789);
    test::RunSettings().receive_dir = "C:\\IN\\";
    host_->AddKey(kKeyAt, 'x');
    // One second before the key, while an abort message is still on the screen.
    host_->SnapshotAt(kKeyAt - kSec);
    // Rows 13-22 filled with dots, so what the list writes stands out.
    for (int row = 13; row <= 22; ++row) PrintAt(std::string(80, '.'), row, 1, kBlackOnCyan);
  }
  // Settings made before this call are lost, so a case changes them, and takes its reference to
  // them, afterwards.
  void Fresh() {
    TearDown();
    SetUp();
  }
  // Writes all three slots each time, so a slot left out is emptied and does not keep an earlier
  // name.
  void Specs(const std::string& a, const std::string& b = "", const std::string& c = "") {
    Settings& s = test::RunSettings();
    s.send_spec[0] = a;
    s.send_spec[1] = b;
    s.send_spec[2] = c;
  }
  // A row of dots with texts at their columns.
  static std::string Dots(const std::vector<std::pair<int, std::string>>& texts) {
    // Columns count from 1: a text at column 7 starts at index 6. Each text replaces as many dots
    // as it is long, so the row stays 80 wide as long as the text ends within it.
    std::string row(80, '.');
    for (const auto& t : texts) row.replace(static_cast<size_t>(t.first - 1), t.second.size(), t.second);
    return row;
  }
};

// A row the list must leave alone, not even writing blanks to it.
const std::string kEmptyRow(80, '.');

// --- The send list

TEST_F(TransferTest, SendListRowsCountsAndPlacement) {
  // A case gives five rows: the slots on 13 to 15, nothing on 16 and the total on 17.
  struct Case {
    std::vector<std::string> specs;
    std::vector<std::string> rows;  // 13 to 17
    std::string file_list;
  };
  // Stands on row 13 in place of the slots, and no total follows it.
  const std::string none = Dots({{7, "No files selected for transmission..."}});
  // Numbers are right-aligned, which is why the start columns vary: file counts end in column 34
  // and byte counts in column 53, each after a blank. So " 300 bytes" starts at 50 and " 1200
  // bytes" at 49. The names are joined with single blanks even when nothing is counted, and an
  // empty slot adds no blank of its own.
  const std::vector<Case> cases = {
      {{"C:\\OUT\\ONE.DOC"},
       {Dots({{7, "C:\\OUT\\ONE.DOC"}, {33, " 1 File"}, {50, " 300 bytes"}}), kEmptyRow, kEmptyRow, kEmptyRow,
        Dots({{7, "Total"}, {33, " 1 File"}, {50, " 300 bytes"}})},
       "C:\\OUT\\ONE.DOC"},
      {{"C:\\OUT\\*.TXT", "C:\\OUT\\ONE.DOC"},
       {Dots({{7, "C:\\OUT\\*.TXT"}, {32, " 12 Files"}, {49, " 1200 bytes"}}),
        Dots({{7, "C:\\OUT\\ONE.DOC"}, {33, " 1 File"}, {50, " 300 bytes"}}), kEmptyRow, kEmptyRow,
        Dots({{7, "Total"}, {32, " 13 Files"}, {49, " 1500 bytes"}})},
       "C:\\OUT\\*.TXT C:\\OUT\\ONE.DOC"},
      // A third slot that counts nothing without being rejected shows a count of 0.
      {{"C:\\OUT\\A01.TXT", "C:\\BIG\\*.*", "C:\\OUT\\*.?QQ"},
       {Dots({{7, "C:\\OUT\\A01.TXT"}, {33, " 1 File"}, {50, " 100 bytes"}}),
        Dots({{7, "C:\\BIG\\*.*"}, {33, " 1 File"}, {43, " 3221225472 bytes"}}),
        Dots({{7, "C:\\OUT\\*.?QQ"}, {33, " 0 Files"}, {52, " 0 bytes"}}), kEmptyRow,
        Dots({{7, "Total"}, {33, " 2 Files"}, {43, " 3221225572 bytes"}})},
       "C:\\OUT\\A01.TXT C:\\BIG\\*.* C:\\OUT\\*.?QQ"},
      // Nothing counted for the first slot: the others are neither counted nor shown.
      // (the third would be rejected if it were searched for)
      {{"C:\\OUT\\*.?YZ", "C:\\OUT\\ONE.DOC", "C:\\OUT\\NOTHERE.DOC"},
       {none, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow},
       "C:\\OUT\\*.?YZ C:\\OUT\\ONE.DOC C:\\OUT\\NOTHERE.DOC"},
      // A wildcard that matches nothing, with one wildcard or both: an empty
      // outbox counts no files; a later slot shows its count of 0.
      {{"C:\\OUT\\*.ZZZ"}, {none, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow}, "C:\\OUT\\*.ZZZ"},
      {{"C:\\EMPTY\\*.*", "C:\\OUT\\ONE.DOC"}, {none, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow},
       "C:\\EMPTY\\*.* C:\\OUT\\ONE.DOC"},
      {{"C:\\OUT\\ONE.DOC", "C:\\OUT\\?.TXT", "C:\\EMPTY\\*.ZIP"},
       {Dots({{7, "C:\\OUT\\ONE.DOC"}, {33, " 1 File"}, {50, " 300 bytes"}}),
        Dots({{7, "C:\\OUT\\?.TXT"}, {33, " 0 Files"}, {52, " 0 bytes"}}),
        Dots({{7, "C:\\EMPTY\\*.ZIP"}, {33, " 0 Files"}, {52, " 0 bytes"}}), kEmptyRow,
        Dots({{7, "Total"}, {33, " 1 File"}, {50, " 300 bytes"}})},
       "C:\\OUT\\ONE.DOC C:\\OUT\\?.TXT C:\\EMPTY\\*.ZIP"},
      {{"C:\\NODIR\\*.TXT"}, {none, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow}, "C:\\NODIR\\*.TXT"},
      {{"", "C:\\OUT\\ONE.DOC"}, {none, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow}, "C:\\OUT\\ONE.DOC"},
      {{}, {none, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow}, ""},
  };
  for (const Case& c : cases) {
    Fresh();
    std::vector<std::string> specs = c.specs;
    // Pads with empty names, so the three indexes below are valid even for the case without any.
    specs.resize(3);
    Specs(specs[0], specs[1], specs[2]);
    // No exit status means that the call returned: a wildcard without a match, or an empty slot,
    // does not end the program.
    EXPECT_EQ(Run(BuildSendList), std::nullopt);
    for (int row = 13; row <= 17; ++row)
      EXPECT_EQ(host_->RowText(row), c.rows[static_cast<size_t>(row - 13)]) << specs[0] << " row " << row;
    EXPECT_EQ(host_->AttrAt(13, 7), kBlackOnCyan);
    EXPECT_EQ(TheSessionState().transfer.FileList, c.file_list);
  }
}

TEST_F(TransferTest, TheCountsAreKept) {
  // The third slot matches nothing and adds 0, so the totals are 12 + 1 = 13 files and 1200 + 300
  // = 1500 bytes.
  Specs("C:\\OUT\\*.TXT", "C:\\OUT\\ONE.DOC", "C:\\OUT\\*.?QQ");
  BuildSendList();
  EXPECT_EQ(TheSessionState().transfer.SendList.slot[0].files, 12);
  EXPECT_EQ(TheSessionState().transfer.SendList.slot[0].bytes, 1200);
  EXPECT_EQ(TheSessionState().transfer.SendList.slot[1].files, 1);
  EXPECT_EQ(TheSessionState().transfer.SendList.slot[2].files, 0);
  EXPECT_EQ(TheSessionState().transfer.SendList.total.files, 13);
  EXPECT_EQ(TheSessionState().transfer.SendList.total.bytes, 1500);
}

TEST_F(TransferTest, ReceivingAreaShowsTheDirectoryAndTheFreeSpace) {
  for (const char* dir : {"C:\\IN\\", "C:\\"}) {
    Fresh();
    test::RunSettings().receive_dir = dir;
    BuildSendList();
    EXPECT_EQ(host_->RowText(20), Dots({{7, std::string(dir) + "*.*"}}));
    EXPECT_EQ(host_->RowText(22), Dots({{15, " 123456789 bytes available"}}));
  }
  Fresh();
  test::RunSettings().receive_dir = "Q:\\IN\\";  // no such drive
  BuildSendList();
  // The minus sign takes the column where a positive number has its leading blank, so both start
  // at column 15.
  EXPECT_EQ(host_->RowText(22), Dots({{15, "-1 bytes available"}}));
}

// The second case has a good first slot, which shows that later slots are checked too: the files
// are A01 to A12, so A.TXT is not there. The same miss with a wildcard would just count 0.
TEST_F(TransferTest, ANameWithoutAWildcardThatNamesNoFileEndsTheProgram) {
  for (const std::vector<std::string>& specs :
       {std::vector<std::string>{"C:\\OUT\\NOTHERE.DOC", "", ""}, {"C:\\OUT\\ONE.DOC", "C:\\OUT\\A.TXT", ""}}) {
    Fresh();
    Specs(specs[0], specs[1], specs[2]);
    // The faulty name is the last one given, and the message has to quote that one.
    const std::string bad = specs[1].empty() ? specs[0] : specs[1];
    // The program ends once the key set up by the fixture arrives.
    EXPECT_EQ(Run(BuildSendList), kExitFailure);
    ASSERT_FALSE(host_->Sweeps().empty());
    EXPECT_EQ(host_->Sweeps()[0], std::make_pair(750, 50));
    const std::string& page = host_->Snapshots().at(0);
    auto text = [&](int row, int col, size_t n) { return PageText(page, row, col, n); };
    EXPECT_EQ(text(8, 21, 34), "Invalid file name in configuration");
    // The 6 is the length of "file. " before the name.
    EXPECT_EQ(text(9, 21, 6 + bad.size()), "file. " + bad);
    EXPECT_EQ(text(14, 21, 11), "Aborting...");
    EXPECT_EQ(text(17, 32, 16), "Press any key...");
  }
}

// --- The command line

TEST_F(TransferTest, TransferCommandCharacterForCharacter) {
  struct Case {
    std::function<void(Settings&)> change;
    std::string command;
  };
  // Two blanks follow the program name, and the receive directory loses its closing backslash. The
  // port and buffer values come from the fixture's settings, as this test leaves them alone.
  const std::string head = "C:\\COMM\\HSLINK.EXE  -@ -P2 -UC:\\RECV -S2048";
  const std::string files = " C:\\OUT\\*.TXT C:\\DOC\\NOTES.DOC";
  const std::vector<Case> cases = {
      // The example: HANDSHAKE HARD, OVERWRITE on, no WINDOW key.
      {[](Settings& s) { s.handshake_hard = true, s.overwrite = true; },
       "C:\\COMM\\HSLINK.EXE  -@ -P2 -UC:\\RECV -S2048 -HX -O -W0 C:\\OUT\\*.TXT C:\\DOC\\NOTES.DOC"},
      {[](Settings&) {}, head + " -W0" + files},
      {[](Settings& s) { s.handshake_soft = true; }, head + " -HC -W0" + files},
      {[](Settings& s) { s.handshake_none = true; }, head + " -HX -HC -W0" + files},
      {[](Settings& s) { s.handshake_soft = s.handshake_hard = true; }, head + " -HX -HC -W0" + files},
      {[](Settings& s) { s.handshake_hard = s.handshake_none = true; }, head + " -HX -HX -HC -W0" + files},
      {[](Settings& s) { s.keep_partial = true; }, head + " -K -W0" + files},
      {[](Settings& s) { s.resume_aborted = true, s.overwrite = true, s.keep_partial = true; },
       head + " -O -K -R -W0" + files},
      {[](Settings& s) { s.window = 4; }, head + " -W4" + files},
      {[](Settings& s) { s.port = 1, s.buffer = 512; }, "C:\\COMM\\HSLINK.EXE  -@ -P1 -UC:\\RECV -S512 -W0" + files},
      {[](Settings& s) { s.receive_dir = "C:\\"; }, "C:\\COMM\\HSLINK.EXE  -@ -P2 -UC: -S2048 -W0" + files},
      {[](Settings& s) { s.protocol_dir = "R:\\"; }, "R:\\HSLINK.EXE  -@ -P2 -UC:\\RECV -S2048 -W0" + files},
  };
  for (const Case& c : cases) {
    Fresh();
    Settings& s = test::RunSettings();
    s.protocol_dir = "C:\\COMM\\";
    s.receive_dir = "C:\\RECV\\";
    // Put in directly, so the send list is not built and the named files need not exist.
    TheSessionState().transfer.FileList = "C:\\OUT\\*.TXT C:\\DOC\\NOTES.DOC";
    // Applied last, so a case can also replace the two directories set above.
    c.change(s);
    BuildTransferCommand();
    EXPECT_EQ(TheSessionState().transfer.TransferCommand, c.command);
  }
  // No files: a trailing blank; the receive directory is kept without its
  // backslash beside the setting, which stays as it was read.
  Fresh();
  test::RunSettings().protocol_dir = "C:\\COMM\\";
  test::RunSettings().receive_dir = "C:\\RECV\\";
  BuildTransferCommand();
  EXPECT_EQ(TheSessionState().transfer.TransferCommand, head + " -W0 ");
  EXPECT_EQ(TheSessionState().transfer.receive_dir, "C:\\RECV");
  EXPECT_EQ(TheSettings().receive_dir, "C:\\RECV\\");
}

TEST_F(TransferTest, CommandWordsSplitAtBlanks) {
  // Runs of blanks and the blank at the end produce no empty words, which matters because the
  // command has two after the program name and ends in one when there are no files. Semicolons and
  // backquotes stay ordinary characters of a word.
  EXPECT_EQ(CommandWords("C:\\HSLINK.EXE  -@ -P2 -W0 A.TXT B;C `X` "),
            (std::vector<std::string>{"C:\\HSLINK.EXE", "-@", "-P2", "-W0", "A.TXT", "B;C", "`X`"}));
  EXPECT_TRUE(CommandWords("   ").empty());
}

// --- The session on the simulated host

class SessionRunTest : public TransferTest {
 protected:
  // The status screen of the program with a running clock, the port open on a
  // line that sends a ring report to be thrown away, and the command built.
  void Scene(Program program) {
    // The program is chosen before its screen is drawn, and the peer is attached before the port
    // is opened.
    Use(program);
    if (program == Program::kHost) DrawStatusScreen();
    else DrawCallScreen();
    ShowDateAndClock(program == Program::kHost ? kHostClockCol : kCallClockCol);
    host_->SetPeer(&peer_);
    OpenModemPort();
    OpenLogHere();
    Settings& s = test::RunSettings();
    s.protocol_dir = "C:\\COMM\\";
    Specs("C:\\OUT\\*.TXT", "C:\\OUT\\ONE.DOC");
    // An empty file will do, because the runner below is called in its place.
    File("COMM/HSLINK.EXE", "");
    // The list has to come before the command, which ends with the names the list joins.
    BuildSendList();
    BuildTransferCommand();
    // Due a microsecond from now. The wait after it lets the report arrive, so input is already
    // pending when the session starts.
    peer_.At(host_->NowMicros() + 1, "\r\nCONNECT 2400\r\n");
    WaitTicks(20);
    // Keeps the screen as handed over, then overwrites it and lets 90 seconds pass, so a page that
    // is not restored, or a clock still running, shows up in the comparison. The result means
    // started without error and ended with status 0.
    host_->SetRunner([this](const std::string&, const std::vector<std::string>&) {
      handed_ = Screen();
      std::memset(host_->console->Screen(), 'Z', kScreenBytes);  // the transfer program draws its own screen
      host_->Spend(90 * kSec);
      return RunResult{0, "", 0};
    });
  }
  std::string Screen() const {
    // Holds characters and attributes alike, so comparing two of these compares colours as well.
    // The explicit length keeps zero bytes from cutting it short.
    return std::string(reinterpret_cast<const char*>(host_->console->Screen()), kScreenBytes);
  }
  // What the session did to the port, the child and DTR, in order.
  std::vector<std::string> Effects(size_t from) const {
    // The caller passes the number of events before the session, which leaves out what the set-up
    // did. An event counts when it begins with one of the words. None of these begins another, so
    // no event is listed twice.
    std::vector<std::string> out;
    for (size_t i = from; i < host_->Events().size(); ++i) {
      const std::string& w = host_->Events()[i].what;
      for (const char* p : {"flush", "send", "run", "dtr", "open", "close"})
        if (w.rfind(p, 0) == 0) out.push_back(w);
    }
    return out;
  }
  // A cell takes two bytes, character then attribute: row 6 starts at byte 5 * 80 * 2 = 800, and
  // 20 bytes cover the ten cells of the clock.
  static std::string ClockField(const std::string& page, int col) { return page.substr(((6 - 1) * 80 + col - 1) * 2, 20); }

  ScriptedPeer peer_;
  // The screen at the moment the transfer program takes over.
  std::string handed_;
};

TEST_F(SessionRunTest, VornHostAnnouncesTheFilesThenHandsOverAndTakesBack) {
  Scene(Program::kHost);
  const std::string before = Screen();
  const size_t from = host_->Events().size();
  RunTransferSession();
  const std::string exe = root_ + "/COMM/HSLINK.EXE";
  // The program is started by its host path, while its arguments keep their DOS names. Events
  // spell line ends as backslash sequences; the bytes the peer received below are the real ones.
  EXPECT_EQ(Effects(from), (std::vector<std::string>{
                               "flush",
                               "send Sending C:\\OUT\\*.TXT C:\\OUT\\ONE.DOC via HSLink\\r\\n",
                               "flush",
                               "run " + exe + " -@ -P2 -UC:\\IN -S2048 -W0 C:\\OUT\\*.TXT C:\\OUT\\ONE.DOC",
                               "dtr 0",
                               "dtr 1",
                               "send ATH0\\r\\n",
                               "flush",
                           }));
  EXPECT_EQ(peer_.received, "Sending C:\\OUT\\*.TXT C:\\OUT\\ONE.DOC via HSLink\r\nATH0\r\n");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Sending C:\\OUT\\*.TXT C:\\OUT\\ONE.DOC via HSLink"});
  // The status line said so before the hand-over; the clock was off for it.
  EXPECT_EQ(PageText(handed_, 5, 7, 46), "Sending C:\\OUT\\*.TXT C:\\OUT\\ONE.DOC via HSLink");
  EXPECT_EQ(PageText(handed_, 6, kHostClockCol, 10), std::string(10, ' '));
  // Back exactly as saved: the status line as it was then, the clock's last digits.
  const std::string after = Screen();
  // In this program the page is saved after the status line is written but before the clock is
  // blanked. The restored page is therefore the one handed over, with the clock digits from before
  // put back.
  std::string expected = handed_;
  expected.replace(((6 - 1) * 80 + kHostClockCol - 1) * 2, 20, ClockField(before, kHostClockCol));
  EXPECT_EQ(after, expected);
  // Makes sure that there were digits to bring back; two blank fields would compare equal as well.
  EXPECT_NE(ClockField(after, kHostClockCol).substr(0, 1), " ");
  // The clock stays off.
  WaitTicks(40);
  EXPECT_EQ(Screen(), after);
}

TEST_F(SessionRunTest, VornCallLogsSendsNothingAndHangsUpAfterTheTransfer) {
  Scene(Program::kCall);
  const std::string before = Screen();
  const size_t from = host_->Events().size();
  RunTransferSession();
  const std::string exe = root_ + "/COMM/HSLINK.EXE";
  // Unlike the host program, this one announces nothing on the line, so there is one flush and no
  // send before the run.
  EXPECT_EQ(Effects(from), (std::vector<std::string>{
                               "flush",
                               "run " + exe + " -@ -P2 -UC:\\IN -S2048 -W0 C:\\OUT\\*.TXT C:\\OUT\\ONE.DOC",
                               "dtr 0",
                               "dtr 1",
                               "send ATH0\\r\\n",
                               "flush",
                           }));
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Sending C:\\OUT\\*.TXT C:\\OUT\\ONE.DOC via HSLink"});
  // Nothing on the status line; the clock field was blanked before the save.
  std::string blanked = before;
  // Steps over the attribute bytes: blanking the clock changes the characters and leaves the
  // colours. Here it comes before the save, so the digits do not return afterwards.
  for (int col = kCallClockCol; col < kCallClockCol + 10; ++col) blanked[((6 - 1) * 80 + col - 1) * 2] = ' ';
  EXPECT_EQ(handed_, blanked);
  EXPECT_EQ(Screen(), handed_);
}

TEST_F(SessionRunTest, AProgramThatCannotStartIsLoggedAndTheSessionEndsAsAfterAFailedTransfer) {
  Scene(Program::kCall);
  // A start that failed: an error number with its text, and no exit status.
  host_->SetRunner([](const std::string&, const std::vector<std::string>&) {
    return RunResult{2, "No such file or directory", -1};
  });
  const std::string at = TimeText();  // nothing waits before the line is written
  EXPECT_EQ(RunTransferSession(), kTransferNotStarted);
  // The reason comes before the general failure line, which gives 127, the status a shell uses for
  // a command it cannot find. The program is named by its DOS path, as in the command.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Sending C:\\OUT\\*.TXT C:\\OUT\\ONE.DOC via HSLink",
                                                  "Transfer program failed to start: C:\\COMM\\HSLINK.EXE: No such "
                                                  "file or directory",
                                                  "Transfer failed with status 127 at " + at}));
  // Hung up all the same: DTR dropped, then ATH0.
  EXPECT_EQ(peer_.received, "ATH0\r\n");
  EXPECT_EQ(host_->EventsStartingWith("dtr"), (std::vector<std::string>{"dtr 0", "dtr 1"}));
  // An unknown drive is not even tried.
  test::RunSettings().protocol_dir = "Q:\\";
  // The session runs the stored command, so a changed directory has no effect until the command is
  // built again.
  BuildTransferCommand();
  const size_t runs = host_->EventsStartingWith("run").size();
  EXPECT_EQ(RunTransferSession(), kTransferNotStarted);
  EXPECT_EQ(host_->EventsStartingWith("run").size(), runs);
  const std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 2u);
  // Second from the end, because the line with the failure status follows it.
  EXPECT_EQ(log[log.size() - 2], "Transfer program failed to start: Q:\\HSLINK.EXE: invalid drive");
}

// The modem may still be online (the far side has not hung up, or the
// transfer program ended at once): DTR low hangs it up, and what it says then
// must not be taken for a ring.
TEST_F(SessionRunTest, TheHangUpHoldsDtrLowASecondAndThrowsAwayTheModemsLastWords) {
  Scene(Program::kHost);
  int64_t ended = -1;
  host_->SetRunner([&](const std::string&, const std::vector<std::string>&) {
    // The three reports are timed from the program's end: NO CARRIER at 0.1 s falls while DTR is
    // low, OK at 2.9 s falls in the wait after ATH0, and RING at 6 s comes after the session has
    // returned.
    ended = host_->NowMicros();
    peer_.At(ended + kSec / 10, "\r\nNO CARRIER\r\n");
    peer_.At(ended + 29 * kSec / 10, "\r\nOK\r\n");
    peer_.At(ended + 6 * kSec, "\r\nRING\r\n");
    return RunResult{0, "", 0};
  });
  const size_t from = host_->Events().size();
  RunTransferSession();
  // Gives the time of the first event with exactly this text since the session began, or -1 when
  // there is none. The comparisons with the end time and the one-second gap fail on a -1, so a
  // missing event cannot pass.
  auto at = [&](const std::string& what) {
    for (size_t i = from; i < host_->Events().size(); ++i)
      if (host_->Events()[i].what == what) return host_->Events()[i].at_us;
    return int64_t{-1};
  };
  // No simulated time may pass between the program's end and the drop of DTR.
  EXPECT_EQ(at("dtr 0"), ended);
  EXPECT_GE(at("dtr 1") - at("dtr 0"), kSec);
  EXPECT_LT(at("dtr 1") - at("dtr 0"), 12 * kSec / 10);
  EXPECT_EQ(at("send ATH0\\r\\n"), at("dtr 1"));
  // Back 3 seconds after ATH0 with nothing waiting; a later ring is seen.
  EXPECT_GE(host_->NowMicros() - at("dtr 1"), 3 * kSec);
  // The session must be back before RING is due; otherwise the empty line checked next would prove
  // nothing about the earlier reports.
  EXPECT_LT(host_->NowMicros() - ended, 6 * kSec);
  EXPECT_EQ(ComCharReady(), 0);
  // Long enough to pass the 6-second mark, so RING has arrived and must still be waiting.
  WaitTicks(60);
  EXPECT_EQ(ComCharReady(), 1);
}

TEST_F(SessionRunTest, EverySessionRunsTheCommandBuiltAtStartUp) {
  Scene(Program::kHost);
  RunTransferSession();
  // NEW.TXT would raise the count for *.TXT, and the missing ONE.DOC would end the program if the
  // list were built again. The second session does neither: it passes on the same words, wildcard
  // included.
  File("OUT/NEW.TXT", "new");
  fs::remove(root_ + "/OUT/ONE.DOC");
  RunTransferSession();
  const std::vector<std::string> runs = host_->EventsStartingWith("run");
  // Both entries must exist before they are compared.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
}  // namespace vorn
