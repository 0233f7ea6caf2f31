/*
 * Drives the start-up of both programs on a simulated host and compares the settings, screen rows,
 * files and notices that come out. Some tests go through the whole start-up with Run, where
 * kExitFailure means that a check ended the program and an empty optional that the start-up got
 * through. Others call single steps, such as CompleteLineSettings, FindProtocolProgram or
 * StageProtocol, after setting only what that step reads. The current program, the settings and
 * the host are shared state, so the loops over cases call Fresh first, then lay out files and the
 * configuration, then make the call under test.
 */
#include "session/startup.h"

#include "session/session_fixture.h"

namespace vorn {
namespace {

using namespace testing_session;

// --- The configuration file

TEST_F(StartupTest, MissingConfigurationEndsVornHostThroughTheClosingWindow) {
  Use(Program::kHost);
  EXPECT_EQ(Run(), kExitFailure);
  ExpectFatal({{8, "Can't find configuration file"}, {9, ProgramDir() + "VORNHOST.CFG"}, {11, "Aborting..."}});
  EXPECT_EQ(ProgramDir(), "C:\\BIN\\");
  EXPECT_TRUE(ClosingWindowShown());
}

TEST_F(StartupTest, MissingConfigurationEndsVornCallWithTheWipeOnly) {
  Use(Program::kCall);
  EXPECT_EQ(Run(), kExitFailure);
  ExpectFatal({{8, "Can't find configuration file"}, {9, "C:\\BIN\\VORNCALL.CFG"}, {11, "Aborting..."}});
  EXPECT_FALSE(ClosingWindowShown());
  EXPECT_EQ(host_->RowText(9), std::string(80, ' '));  // wiped
  EXPECT_TRUE(host_->CursorVisible());
}

TEST_F(StartupTest, WithoutAKeyboardAFatalMessageEndsAtOnceAndIsSaidAsANotice) {
  Use(Program::kHost);
  host_->SetKeyboard(false);
  EXPECT_EQ(Run(), kExitFailure);
  EXPECT_LT(host_->NowMicros(), kKeyAt);  // the key at 10 s was not waited for
  const std::vector<std::string> notices = host_->EventsStartingWith("notice");
  ASSERT_EQ(notices.size(), 1u);
  // The rows 8, 9 and 11 of the window are joined with single blanks into one line; the empty row
  // 10 adds nothing.
  EXPECT_EQ(notices[0], "notice Can't find configuration file " + ProgramDir() + "VORNHOST.CFG Aborting...");
}

TEST_F(StartupTest, AWorkingDirectoryOutsideDriveCIsReportedOnceAtStartUp) {
  // Counts the reports instead of looking for one, so that a report given twice fails the test
  // too.
  const auto outside_notices = [this] {
    int n = 0;
    for (const std::string& e : host_->EventsStartingWith("notice"))
      n += e.find("outside drive C:") != std::string::npos;
    return n;
  };
  Use(Program::kHost);
  // There is no configuration file here, so the start-up ends early and its status is ignored; the
  // report has to be made even in such a run.
  Run();
  EXPECT_EQ(outside_notices(), 0);

  NewHost();
  // The root of the Linux tree lies above root_, the directory that stands for drive C:, so no
  // path on C: can name it.
  host_->SetWorkingDirectory("/");
  Run();
  EXPECT_EQ(outside_notices(), 1);
}

TEST_F(StartupTest, ConfigurationNameIsFoundWithoutRegardToCase) {
  Use(Program::kHost);
  // The file is in small letters on the disk while the program asks for VORNHOST.CFG. Port 3
  // differs from the default 2, so finding it in the settings proves that this file was read.
  File("bin/vornhost.cfg", "PORT 3\r\n");
  EXPECT_EQ(Run(), kExitFailure);  // no HSLINK.EXE anywhere: the protocol check ends it
  EXPECT_EQ(TheSettings().port, 3);
}

TEST_F(StartupTest, UnreadableConfiguration) {
  Use(Program::kHost);
  File("bin/VORNHOST.CFG", "PORT 3\r\n");
  // The file exists and is found, but reading it fails; this has to give its own message and not
  // the one for a missing file.
  host_->files.fail_reads = true;
  EXPECT_EQ(Run(), kExitFailure);
  ExpectFatal({{8, "Can't read configuration file"}, {9, "C:\\BIN\\VORNHOST.CFG"}, {11, "Aborting..."}});
}

TEST_F(StartupTest, InvalidBuffer) {
  // 1000 lies between the valid sizes 512 and 1024, so the test also shows that a wrong size is
  // refused and not rounded to a neighbour.
  Config("PORT 3\r\nBUFFER 1000\r\nPORT 4\r\n");
  EXPECT_EQ(Run(), kExitFailure);
  ExpectFatal({{8, "Invalid buffer size in configuration"},
               {9, "file.  Valid sizes are:  512, 1024,"},
               {10, "2048, and 4096 bytes.  These also"},
               {11, "determine the block size used by"},
               {12, "HS/Link."},
               {14, "Aborting..."}});
  EXPECT_EQ(TheSettings().port, 3);  // the line after it was never read
  EXPECT_TRUE(ClosingWindowShown());
}

// --- The command line

TEST_F(StartupTest, ConfusingCommandLines) {
  for (Program program : {Program::kHost, Program::kCall}) {
    const bool call = program == Program::kCall;
    Fresh();
    // The log directory is the root of C:, which exists. If Vorn.log is absent at the end, a
    // failed directory check cannot be the reason.
    Config("LOG C:\\\r\n", program);
    EXPECT_EQ(Run(" /X"), kExitFailure);
    std::vector<FatalLine> lines = {
        {8, "The command line you entered confuses"},
        {9, call ? "me!  You may start Vorn Call by typing" : "me!  You may start Vorn Host by typing"},
        {10, "the name of the .exe, in which case the"},
        {11, "files sent will be those found in"},
        {12, call ? "VORNCALL.CFG.  You may also start with" : "VORNHOST.CFG.  You may also start with"},
        {13, call ? "VORNCALL/S filename(s)" : "VORNHOST/S [d:][path] filename(s)"},
        {14, call ? "     i.e vorncall/s c:\\readme.txt" : "     i.e vornhost/s c:\\readme.txt"},
        {16, "Aborting..."},
    };
    // Only the text of Vorn Call has a row 15. Each line carries its own row number, so it can be
    // appended after row 16.
    if (call) lines.push_back({15, "or /P is the phone number (now)"});
    ExpectFatal(lines);
    EXPECT_FALSE(fs::exists(root_ + "/Vorn.log"));  // logging was switched off
  }
}

TEST_F(StartupTest, AFatalWindowThatDoesNotFitTheTerminalWaitsForNoKey) {
  // The smallest terminal that still waits for a key has 18 rows and 61 columns. 17 x 80 misses it
  // by one row and 25 x 60 by one column, so each limit is tested alone.
  const struct {
    int rows, cols;
    bool waits;
  } cases[] = {{24, 80, true}, {18, 61, true}, {17, 80, false}, {25, 60, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    Fresh();
    host_->SetTerminalSize(c.rows, c.cols);
    Config("PROTOCOLPATH C:\\NOPROT\r\n");
    EXPECT_EQ(Run(), kExitFailure);
    // The message is said on standard error either way.
    ASSERT_EQ(host_->EventsStartingWith("notice ").size(), 1u);
    EXPECT_EQ(host_->NowMicros() > kKeyAt, c.waits);  // the end came after the fixture's key
  }
}

TEST_F(StartupTest, MoreThanThreeFilesAfterSlashSAreRefusedPlainly) {
  for (Program program : {Program::kHost, Program::kCall}) {
    Fresh();
    // An empty configuration is enough: the refusal comes before the directory checks, which would
    // otherwise fail with a message of their own.
    Config("", program);
    EXPECT_EQ(Run(" /S A.TXT B.TXT C.TXT D.TXT"), kExitFailure);
    ExpectFatal({{8, "At most three files can be given"},
                 {9, "after /S: three names or wildcards."},
                 {10, "Quote a wildcard so that the shell"},
                 {11, std::string("leaves it alone: ") + (program == Program::kCall ? "vorncall" : "vornhost") +
                          " /s '*.txt'"},
                 {13, "Aborting..."}});
  }
}

// --- The line settings

// The label line of row 4 with values written over it at their columns.
std::string Row4(const std::string& labels, const std::vector<std::pair<int, std::string>>& values) {
  // Columns 7 to 64 are 58 characters. The labels of Vorn Host take 49 of them, so 9 blanks
  // follow; those of Vorn Call take 48 and get 10.
  std::string row = labels + std::string(64 - 6 - labels.size(), ' ');  // columns 7-64
  // A column becomes an index by taking off 7: column 12 is index 5, the first blank after
  // "PORT:". As many characters are replaced as the value has, so the row keeps its length and the
  // later labels stay in place.
  for (const auto& [col, text] : values) row.replace(static_cast<size_t>(col - 7), text.size(), text);
  return row;
}

TEST_F(StartupTest, LineSettingsGetTheirDefaultsAndAreShown) {
  const std::string host = "PORT:        BAUD:           IRQ:        RINGBACK";
  const std::string call = "PORT:        BAUD:           IRQ:       CALLING:";
  // Without an IRQ line the port decides: 1 and 3 give 4, 2 gives 3, and port 5 gives 0. An IRQ
  // line wins over that, as port 4 with IRQ 7 shows. The number of Vorn Call loses its blanks, so
  // 555 12 34 is shown as 5551234.
  const struct {
    Program program;
    const char* config;
    std::string row4;
  } cases[] = {
      {Program::kHost, "", Row4(host, {{12, " 2"}, {25, " 2400"}, {40, " 3"}, {58, "On"}})},
      {Program::kHost, "PORT 1\nRINGBACK n\nBAUD   9600\n", Row4(host, {{12, " 1"}, {25, " 9600"}, {40, " 4"}, {58, "Off"}})},
      {Program::kHost, "PORT 3\n", Row4(host, {{12, " 3"}, {25, " 2400"}, {40, " 4"}, {58, "On"}})},
      {Program::kHost, "PORT 4\nIRQ 7\n", Row4(host, {{12, " 4"}, {25, " 2400"}, {40, " 7"}, {58, "On"}})},
      {Program::kHost, "PORT 5\n", Row4(host, {{12, " 5"}, {25, " 2400"}, {40, " 0"}, {58, "On"}})},
      {Program::kCall, "PORT 1\nNUMBER 555 12 34\n", Row4(call, {{12, " 1"}, {25, " 2400"}, {40, " 4"}, {57, "5551234"}})},
  };
  for (const auto& c : cases) {
    Fresh();
    Config(c.config, c.program);
    // This test skips the full start-up, so it draws the labels itself. The row is blanked first,
    // so that anything beside the labels was written by the calls under test.
    PrintAt(std::string(80, ' '), 4, 1, 0);
    PrintAt(c.program == Program::kHost ? host : call, 4, 7, 0);
    ReadConfiguration(ConfigFileName());
    CompleteLineSettings();
    EXPECT_EQ(host_->RowText(4, 7, 64), c.row4) << c.config;
    const Settings& s = TheSettings();
    // No configuration in the table sets these three, so the values are the defaults in each case.
    EXPECT_EQ(s.timeout, 60);
    EXPECT_EQ(s.delay, 9);
    EXPECT_EQ(s.buffer, 2048);
  }
}

TEST_F(StartupTest, SendTimeAndNumberOfVornCall) {
  // A time is brought to five characters, so 9:30 gets a leading zero. For the word now the result
  // is the last five characters of the line in capitals, "SENDTIME NOW", which takes in the E and
  // the blank. Without the line the time stays empty.
  const struct {
    const char* config;
    const char* send_time;
  } cases[] = {{"SENDTIME 9:30", "09:30"}, {"SENDTIME 21:30", "21:30"}, {"SENDTIME now", "E NOW"}, {"", ""}};
  for (const auto& c : cases) {
    Fresh();
    Config(c.config, Program::kCall);
    ReadConfiguration(ConfigFileName());
    // None of the configurations has a NUMBER line, so the number can only come from /P; its blank
    // is dropped as well.
    ApplyCommandLine(" /P 555 1234");
    CompleteLineSettings();
    EXPECT_EQ(TheSettings().send_time, c.send_time);
    EXPECT_EQ(TheSettings().number, "5551234");
  }
}

TEST_F(StartupTest, RingTimeOfVornCallDefaultsToFiveSeconds) {
  // Only 12 is taken as given. Zero, a negative number and a word that is no number all end at the
  // same 5 as a missing line.
  const struct {
    const char* config;
    int ring_time;
  } cases[] = {{"", 5}, {"RINGTIME 12", 12}, {"RINGTIME 0", 5}, {"RINGTIME -3", 5}, {"RINGTIME x", 5}};
  for (const auto& c : cases) {
    Fresh();
    Config(c.config, Program::kCall);
    ReadConfiguration(ConfigFileName());
    CompleteLineSettings();
    EXPECT_EQ(TheSettings().ring_time, c.ring_time) << c.config;
    EXPECT_FALSE(TheSettings().ring_once);
  }
}

// --- The PATH search

TEST_F(StartupTest, PathSearchFindsTheProgramWithOneBackslash) {
  Use(Program::kHost);
  // Makes the directory A exist without the transfer program in it, so the search has to go on to
  // the next entry.
  File("A/x");
  File("TOOLS/HSLINK.EXE");
  // The PATH is in Linux form, with colons and slashes, and the result is a DOS path. The entry
  // ends in a slash already, so adding a backslash without looking would give two.
  host_->SetEnv("PATH", root_ + "/A:" + root_ + "/TOOLS/");
  FindProtocolProgram();
  EXPECT_EQ(TheSettings().protocol_dir, "C:\\TOOLS\\");
}

// A program copied into a directory of its own with HSLINK.EXE beside it
// finds it there, before the PATH; PROTOCOLPATH still comes first.
TEST_F(StartupTest, TheTransferProgramBesideTheProgramIsFoundBeforeThePath) {
  for (Program program : {Program::kHost, Program::kCall}) {
    struct Case {
      bool beside;
      const char* configured;
      const char* found;
    };
    // The three cases fix the order of preference: the program's own directory wins over the PATH,
    // the PATH serves when nothing lies beside the program, and a configured directory wins over
    // both.
    for (const Case& c : {Case{true, "", "C:\\BIN\\"}, Case{false, "", "C:\\TOOLS\\"},
                          Case{true, "C:\\ELSE\\", "C:\\ELSE\\"}}) {
      SCOPED_TRACE(std::string(program == Program::kHost ? "vornhost " : "vorncall ") + c.found);
      Fresh();
      Use(program);
      File("TOOLS/HSLINK.EXE");
      if (c.beside) File("bin/HSLINK.EXE");
      host_->SetEnv("PATH", root_ + "/TOOLS");
      test::RunSettings().protocol_dir = c.configured;
      FindProtocolProgram();
      EXPECT_EQ(TheSettings().protocol_dir, c.found);
    }
  }
}

TEST_F(StartupTest, PathSearchKeepsAConfiguredDirectory) {
  Use(Program::kHost);
  File("TOOLS/HSLINK.EXE");
  host_->SetEnv("PATH", root_ + "/TOOLS");
  // The test does not create C:\ELSE. A configured directory is kept here without asking whether
  // it exists; finding out is left to the directory checks of the full start-up.
  test::RunSettings().protocol_dir = "C:\\ELSE\\";
  FindProtocolProgram();
  EXPECT_EQ(TheSettings().protocol_dir, "C:\\ELSE\\");
}

TEST_F(StartupTest, EmptyPathEntryStopsOnlyVornCall) {
  File("TOOLS/HSLINK.EXE");
  // The two colons make an empty entry between A and TOOLS. Vorn Host passes over it and reaches
  // TOOLS, while Vorn Call ends its search there and finds nothing.
  host_->SetEnv("PATH", root_ + "/A::" + root_ + "/TOOLS");
  Use(Program::kHost);
  FindProtocolProgram();
  EXPECT_EQ(TheSettings().protocol_dir, "C:\\TOOLS\\");
  test::RunSettings() = Settings{};
  Use(Program::kCall);
  FindProtocolProgram();
  EXPECT_EQ(TheSettings().protocol_dir, "");
}

// --- The directory checks

struct DirCase {
  const char* name;
  Program program;
  const char* config;
  std::vector<FatalLine> lines;  // without the configuration-file line
  // The window row of the line that CfgLine gives: 11 in the cases of a missing drive, whose
  // message fills rows 8 to 10, and 10 in the others.
  int config_row;
};

TEST_F(StartupTest, EachDirectoryCheckHasItsMessage) {
  // Each configuration has to pass the checks that run before the one it is about, so the receive
  // cases name a good PROTOCOLPATH and the send cases a good RECEIVEDIR too. The programs differ
  // in small things, such as "Aborting..." on row 11 or 12 for the same missing log directory, so
  // the rows are given case by case.
  const std::vector<DirCase> cases = {
      {"log drive", Program::kHost, "LOG Q:\\LOGS",
       {{8, "Can't use log directory"}, {9, "Q:\\LOGS\\ because"}, {10, "you have no such drive!"}, {13, "Aborting..."}}, 11},
      {"log missing, host", Program::kHost, "LOG C:\\NOLOG",
       {{8, "Can't find Log Directory"}, {9, "C:\\NOLOG\\"}, {11, "Aborting..."}}, 10},
      {"log missing, call", Program::kCall, "LOG C:\\NOLOG",
       {{8, "Can't find Log Directory"}, {9, "C:\\NOLOG\\"}, {12, "Aborting..."}}, 10},
      // A decision of the port: a directory without a drive letter is on the
      // current drive (the DOS programs took "l" for drive L:).
      {"relative log", Program::kHost, "LOG logs",
       {{8, "Can't find Log Directory"}, {9, "logs\\"}, {11, "Aborting..."}}, 10},
      {"protocol missing", Program::kCall, "PROTOCOLPATH C:\\NOPROT",
       {{8, "Can't find Protocol Directory"}, {9, "C:\\NOPROT\\"}, {11, "Aborting..."}}, 10},
      {"program missing, host", Program::kHost, "PROTOCOLPATH C:\\EMPTY",
       {{8, "Can't find HSLINK.EXE in specified"}, {9, "directory (C:\\EMPTY\\)"}, {11, "Aborting..."}}, 10},
      {"program missing, call", Program::kCall, "PROTOCOLPATH C:\\EMPTY",
       {{8, "Can't find HSLINK.EXE in specified"}, {9, "directory (C:\\EMPTY\\)"}, {12, "Aborting..."}}, 10},
      {"program nowhere", Program::kHost, "",
       {{8, "Can't find HSLINK.EXE in specified"}, {9, "directory ()"}, {11, "Aborting..."}}, 10},
      {"receive drive", Program::kHost, "PROTOCOLPATH C:\\PROT\nRECEIVEDIR q:\\in",
       {{8, "Can't use receive directory"}, {9, "Q:\\IN\\ because."}, {10, "you have no such drive!"}, {13, "Aborting..."}}, 11},
      {"receive missing", Program::kCall, "PROTOCOLPATH C:\\PROT\nRECEIVEDIR C:\\NOIN",
       {{8, "Can't find Receive Directory"}, {9, "C:\\NOIN\\"}, {12, "Aborting..."}}, 10},
      // No receive directory at all: the key misspelt, or given without a value.
      {"receive key misspelt", Program::kHost, "PROTOCOLPATH C:\\PROT\nRECIEVEDIR C:\\IN",
       {{8, "Can't find Receive Directory"}, {12, "Aborting..."}}, 10},
      {"receive without a value", Program::kCall, "PROTOCOLPATH C:\\PROT\nRECEIVEDIR ",
       {{8, "Can't find Receive Directory"}, {9, "\\"}, {12, "Aborting..."}}, 10},
      {"send missing", Program::kHost, "PROTOCOLPATH C:\\PROT\nRECEIVEDIR C:\\IN\nSENDFILE C:\\OUT\\A.TXT C:\\NOOUT\\*.TXT",
       {{8, "Can't find Send Directory"}, {9, "C:\\NOOUT\\"}, {12, "Aborting..."}}, 10},
      {"send drive", Program::kCall, "PROTOCOLPATH C:\\PROT\nRECEIVEDIR C:\\IN\nSENDFILE Q:\\X.TXT",
       {{8, "Can't use send directory"}, {9, "Q:\\X.TXT because "}, {10, "you have no such drive!"}, {13, "Aborting..."}}, 11},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // EMPTY exists but holds no HSLINK.EXE, which separates the message for a missing program from
    // the one for a missing directory such as NOPROT.
    Dir("EMPTY");
    Dir("IN");
    File("PROT/HSLINK.EXE");
    File("OUT/A.TXT");
    Config(c.config, c.program);
    EXPECT_EQ(Run(), kExitFailure);
    std::vector<FatalLine> lines = c.lines;
    lines.push_back({c.config_row, CfgLine()});
    ExpectFatal(lines);
  }
}

// A decision of the port: a directory without a drive letter is on the
// current drive, so "LOG logs" and "LOG /LOGS" work as a Linux user expects.
TEST_F(StartupTest, ALogDirectoryWithoutADriveLetterIsOnTheCurrentDrive) {
  // All three name the directory logs in the root of C:. The first is relative and works because
  // the current directory is that root, the second differs in case, and the third brings its own
  // closing backslash.
  for (const char* log : {"logs", "/LOGS", "\\logs\\"}) {
    SCOPED_TRACE(log);
    Fresh();
    Dir("logs");
    Dir("IN");
    File("PROT/HSLINK.EXE");
    Config(std::string("LOG ") + log + "\r\nPROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\IN\r\n");
    // An empty result needs the later checks to pass too, which is why the transfer program and
    // the receive directory are laid out above.
    EXPECT_EQ(Run(), std::nullopt);
    EXPECT_NE(Contents("logs/Vorn.log").find("VornHost log opened at "), std::string::npos);
  }
}

// DOS paths never passed 63 characters; Linux paths do, and are taken whole.
TEST_F(StartupTest, PathsLongerThanADosPathPassTheirChecks) {
  // 9 + 40 + 1 + 30 makes 80 characters before the drive and the file name are added, well past
  // the 63 of DOS.
  const std::string deep = "programs/" + std::string(40, 'p') + "/" + std::string(30, 'q');
  Dir(deep);
  Dir("incoming/" + std::string(70, 'i'));
  File("outgoing/" + std::string(70, 'o') + "/A.TXT");
  File("PROT/HSLINK.EXE");
  File(deep + "/VORNHOST.CFG", "PROTOCOLPATH C:\\PROT\r\nRECEIVEDIR C:\\INCOMING\\" + std::string(70, 'I') +
                                   "\r\nSENDFILE C:\\OUTGOING\\" + std::string(70, 'O') + "\\A.TXT\r\nLOG C:\\\r\n");
  // The configuration is looked for beside the executable, so moving the executable makes the path
  // of VORNHOST.CFG long as well.
  host_->SetExecutablePath(root_ + "/" + deep + "/vornhost");
  // Guards the test itself: with a shorter path the run would pass without proving anything about
  // long ones.
  ASSERT_GT(ConfigFileName().size(), 63u);
  EXPECT_EQ(Run(), std::nullopt);
  // "C:\" is 3, "INCOMING\" 9 and the name 70. The last 1 is the closing backslash, which the
  // start-up adds because the configuration leaves it out; a total of 83 shows that nothing was
  // cut.
  EXPECT_EQ(TheSettings().receive_dir.size(), 3 + 9 + 70 + 1u);
}

TEST_F(StartupTest, AMissingTransferProgramIsSaidWithWhereItWasLookedFor) {
  const struct {
    const char* config;
    std::string notice;
  } cases[] = {
      {"", "HSLINK.EXE was looked for beside the program (C:\\BIN\\), along the PATH (/usr/bin:/bin) and in "
           "the current directory; PROTOCOLPATH in VORNHOST.CFG names the directory that holds it"},
      {"PROTOCOLPATH C:\\EMPTY", "PROTOCOLPATH in VORNHOST.CFG names C:\\EMPTY\\, which holds no HSLINK.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    Fresh();
    Dir("EMPTY");
    // The first notice quotes the PATH word for word, so it needs a known value.
    host_->SetEnv("PATH", "/usr/bin:/bin");
    Config(c.config, Program::kHost);
    EXPECT_EQ(Run(), kExitFailure);
    const std::vector<std::string> notices = host_->EventsStartingWith("notice ");
    // The explanation of where the program was looked for comes first and the text of the fatal
    // window second.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], "notice " + c.notice);
    // 41 characters are "notice " and the first row of the window. The rest names the directory,
    // which differs between the two cases.
    EXPECT_EQ(notices[1].substr(0, 41), "notice Can't find HSLINK.EXE in specified");
  }
}

TEST_F(StartupTest, ChecksPassAndRunInOrder) {
  // Each line fixes the check that failed before; the next one fails instead.
  const struct {
    // Appended to the configuration of the steps before, so the file grows. A later line replaces
    // an earlier one with the same key, which is how a single line repairs one check and leaves
    // the others failing.
    const char* config_line;
    const char* message;
  } steps[] = {
      {"", "Can't find Log Directory"},
      {"LOG C:\\LOGS", "Can't find Protocol Directory"},
      {"PROTOCOLPATH C:\\PROT", "Can't find Receive Directory"},
      {"RECEIVEDIR C:\\IN", "Can't find Send Directory"},
      {"SENDFILE A.TXT C:\\OUT\\*.* C:\\OUT\\B.TXT", nullptr},
  };
  // All four directories are wrong from the start, so the message that appears tells which check
  // runs first among those still failing: log, protocol, receive, send.
  std::string config = "LOG C:\\NOLOG\nPROTOCOLPATH C:\\NOPROT\nRECEIVEDIR C:\\NOIN\nSENDFILE C:\\OUT\\A.TXT C:\\NOOUT\\*.*\n";
  for (const auto& step : steps) {
    Fresh();
    Dir("LOGS");
    Dir("IN");
    File("PROT/HSLINK.EXE");
    File("OUT/A.TXT");
    config += std::string(step.config_line) + "\n";
    Config(config);
    std::optional<int> ended = Run();
    SCOPED_TRACE(config);
    if (step.message == nullptr) {
      EXPECT_FALSE(ended.has_value());
    } else {
      EXPECT_EQ(ended, kExitFailure);
      // The text starts at column 21 and the end column is included, so a message of 24 characters
      // such as "Can't find Log Directory" is read from columns 21 to 44.
      EXPECT_EQ(Window().Row(8, 21, 20 + static_cast<int>(strlen(step.message))), step.message);
    }
  }
}

TEST_F(StartupTest, SendDirectoryPart) {
  EXPECT_EQ(SendDirectory("C:\\OUT\\*.TXT"), "C:\\OUT\\");
  EXPECT_EQ(SendDirectory("A.TXT"), "");
  // The directory part ends at the last backslash. A drive letter alone has none, so the result is
  // empty and not "C:".
  EXPECT_EQ(SendDirectory("C:A.TXT"), "");
  const std::string deep = "C:\\" + std::string(45, 'D') + "\\" + std::string(45, 'E') + "\\F.TXT";
  // Taking off 5 characters removes "F.TXT" and leaves the backslash before it, which belongs to
  // the directory part.
  EXPECT_EQ(SendDirectory(deep), deep.substr(0, deep.size() - 5));  // long names keep their whole directory
}

// --- The RAM disk

class RamDiskTest : public StartupTest {
 protected:
  // Adds to the base scene a directory that serves as drive D: and is marked as a memory file
  // system. The transfer program and protocol_dir are set directly, so StageProtocol can be called
  // without the search and checks that come before it in a full start-up.
  void Fresh() override {
    StartupTest::Fresh();
    ram_ = root_ + "/ram";
    fs::create_directories(ram_);
    host_->SetEnv("VORN_DRIVE_D", ram_);
    host_->SetMemoryFileSystem(ram_, true);
    File("PROT/HSLINK.EXE", "program");
    test::RunSettings().protocol_dir = "C:\\PROT\\";
  }
  // The end column is included: a length of 33 reads columns 7 to 39 of row 5.
  std::string Status(size_t length) const { return host_->RowText(5, 7, 6 + static_cast<int>(length)); }
  std::string ram_;
};

TEST_F(RamDiskTest, StagingByFreeSpaceAndProgram) {
  const std::string pad(16, ' ');
  // Vorn Host copies with 50000 bytes free but not with 40000 or -1, where it only reports the
  // disk. Vorn Call still copies with 40000. On a disk that may not run programs the status
  // announces the copy, yet neither the file nor the changed directory may remain.
  const struct {
    Program program;
    int64_t free;
    bool exec;
    bool copied;
    std::string status;
  } cases[] = {
      {Program::kHost, 60000, true, true, "Copying HSLINK.EXE to D:\\" + pad},
      {Program::kHost, 50000, true, true, "Copying HSLINK.EXE to D:\\" + pad},
      {Program::kHost, 40000, true, false, "Found Ram Disk D:\\" + pad},
      {Program::kHost, -1, true, false, "Found Ram Disk D:\\" + pad},
      {Program::kCall, 40000, true, true, "Copying HSLINK.EXE to D:\\" + pad},
      // A RAM disk that may not run programs is no place for the transfer program.
      {Program::kHost, 60000, false, false, "Copying HSLINK.EXE to D:\\" + pad},
      {Program::kCall, 40000, false, false, "Copying HSLINK.EXE to D:\\" + pad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.free) + (c.program == Program::kHost ? " host" : " call") + (c.exec ? "" : " noexec"));
    Fresh();
    Use(c.program);
    // Fills the status row with x, so that the 16 blanks of pad show that a longer text from
    // before is wiped.
    PrintAt(std::string(60, 'x'), 5, 7, 0);
    host_->SetFreeBytes(ram_, c.free);
    host_->SetAllowsExecution(ram_, c.exec);
    StageProtocol();
    EXPECT_EQ(TheSettings().protocol_dir, c.copied ? "D:\\" : "C:\\PROT\\");
    EXPECT_EQ(fs::exists(ram_ + "/HSLINK.EXE"), c.copied);
    EXPECT_EQ(Status(c.status.size()), c.status);
  }
}

TEST_F(RamDiskTest, FailedCopyLeavesTheProtocolDirectory) {
  Use(Program::kHost);
  host_->SetFreeBytes(ram_, 60000);
  // There is no such directory to copy from, while the free space is enough for the copy to be
  // tried. The setting may change only after a copy that worked, or the transfer program would be
  // looked for on a disk without it.
  test::RunSettings().protocol_dir = "C:\\NOPROT\\";
  StageProtocol();
  EXPECT_EQ(TheSettings().protocol_dir, "C:\\NOPROT\\");
}

TEST_F(RamDiskTest, NoRamDiskAndSwitchedOff) {
  Use(Program::kHost);
  // Drive D: still exists; only its mark as a memory file system is gone, and that alone decides
  // whether it counts as a RAM disk.
  host_->SetMemoryFileSystem(ram_, false);
  StageProtocol();
  EXPECT_EQ(Status(33), "No Ram Disk Found                ");
  EXPECT_EQ(TheSettings().protocol_dir, "C:\\PROT\\");

  Fresh();
  test::RunSettings().no_ram_drive = true;
  PrintAt("before", 5, 7, 0);
  // When switched off, the step must not even write its status, so the text printed before the
  // call is still there.
  StageProtocol();
  EXPECT_EQ(Status(6), "before");
  EXPECT_EQ(TheSettings().protocol_dir, "C:\\PROT\\");
}

TEST_F(StartupTest, DefaultInitString) {
  SettleInitString();
  EXPECT_EQ(TheSettings().init, "AT E1Q0V1X4L3M1&C1&D2 S7=55 S11=60 S0=0");
  // An init string that is already set has to survive the call unchanged, with nothing of the
  // default added.
  test::RunSettings().init = "ATZ";
  SettleInitString();
  EXPECT_EQ(TheSettings().init, "ATZ");
}

TEST_F(StartupTest, CommandLineReplacesSendFile) {
  Dir("LOGS");
  Dir("IN");
  File("PROT/HSLINK.EXE");
  File("OUT/A.TXT");
  // C:\NOOUT does not exist and would fail the send directory check, so a run that gets through
  // proves that the command line replaced the name before the checks.
  Config("PROTOCOLPATH C:\\PROT\nRECEIVEDIR C:\\IN\nSENDFILE C:\\NOOUT\\*.*\nUSERAMDRIVE N\n");
  EXPECT_FALSE(Run(" /s c:\\out\\a.txt ").has_value());
  // The name was typed in small letters with a blank after it; it is stored in capitals and
  // without the blank.
  EXPECT_EQ(TheSettings().send_spec[0], "C:\\OUT\\A.TXT");
  EXPECT_EQ(TheSettings().send_spec[1], "");
}

}  // namespace
}  // namespace vorn
