/*
 * Tests the DOS-style file services against real files in a temporary tree that a simulated host
 * presents as drive C:. The fixture builds the tree and installs the host and a fresh utility
 * state before a test, then deletes the trees afterwards. Cases lay out files on disk, call a
 * service with a DOS name and compare the result as a path below the root. Drives are environment
 * settings named VORN_DRIVE_ and a letter, so a case adds, moves or drops one by changing the
 * setting. A directory search is state held between calls: FindFirst opens it, and FindNext and
 * the Found calls work on its current match.
 */
#include "util/dos.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posixfiles.h"
#include "testing/asauser.h"
#include "platform/realhost.h"
#include "platform/simhost.h"
#include "util/runstate.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Files that count reads and can play a disk that fills up.
class CountingFiles : public SimFiles {
 public:
  // Counts calls and not bytes, the final one that returns nothing included, so a test can tell
  // how many chunks a copy took.
  int64_t Read(int handle, void* buffer, int64_t size) override {
    ++reads;
    return SimFiles::Read(handle, buffer, size);
  }
  // A write that crosses the limit becomes a short one. With room 10 and size 25, 10 bytes go
  // through and room falls to 0; later writes are passed on with size 0.
  int64_t Write(int handle, const void* data, int64_t size) override {
    if (room >= 0 && size > room) size = room;
    if (room >= 0) room -= size;
    return SimFiles::Write(handle, data, size);
  }
  int reads = 0;
  int64_t room = -1;  // bytes the disk still takes; -1 for no limit
};

class CountingHost : public SimHost {
 public:
  // The member files is fully built before this body runs, so the base class is handed a finished
  // object.
  CountingHost() { UseFiles(&files); }
  CountingFiles files;
};

// Each test gets a fresh temporary tree as drive C:, which is also the
// working directory.
class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir("/tmp");
    SetHost(&host_);
    host_.SetEnv("VORN_DRIVE_C", root_);
    // Set for the root, since the RAM disk search would otherwise depend on how the machine mounts
    // /tmp.
    host_.SetWorkingDirectory(root_);
    // /tmp is a tmpfs on many machines: drive C: is a disk unless a test says not.
    host_.SetMemoryFileSystem(root_, false);
    UseUtilState(&run_);
  }
  // Errors are swallowed so that one tree that cannot be removed does not keep the others from
  // being tried. A directory listed twice or already gone does no harm.
  void TearDown() override {
    std::error_code ignored;
    for (const std::string& d : extra_dirs_) fs::remove_all(d, ignored);
    fs::remove_all(root_, ignored);
    UseUtilState(nullptr);
  }

  // Notes only directories outside /tmp for TearDown. The root has its own removal there, and a
  // test that makes a second tree in /tmp must add it to extra_dirs_ itself.
  std::string MakeTempDir(const std::string& parent) {
    std::string tmpl = parent + "/vorn-dos-XXXXXX";
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr) << parent;
    if (parent != "/tmp") extra_dirs_.push_back(tmpl);
    return tmpl;
  }
  // An empty name gives the root itself, without the slash that a plain join would leave behind
  // it.
  std::string Host(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
  void Dir(const std::string& rel) { fs::create_directories(Host(rel)); }
  // Makes the parent directories as needed and replaces a file that is already there. The stream
  // is a temporary, so it is closed and the bytes are written out when this returns.
  void File(const std::string& rel, int64_t size = 0) {
    fs::create_directories(fs::path(Host(rel)).parent_path());
    std::ofstream(Host(rel), std::ios::binary) << std::string(static_cast<size_t>(size), 'x');
  }
  std::string Contents(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The resolved host path below the root (or the whole path when outside),
  // with the status after a '|' when it is not 0.
  std::string Resolve(const std::string& dos) {
    std::string path;
    const int r = ResolveDosName(dos, &path);
    // The path is shown even when the status is not 0, because a failed lookup still gives the
    // name it worked out: C:\HOME\NOPE\X.TXT comes back as /Home/NOPE/X.TXT|3.
    if (path.compare(0, root_.size(), root_) == 0) path = path.size() == root_.size() ? "/" : path.substr(root_.size());
    return r == 0 ? path : path + "|" + std::to_string(r);
  }
  // Every match of a search, in the order FindFirst/FindNext give them, or
  // the status of FindFirst when nothing matched.
  std::vector<std::string> Matches(const std::string& pattern, int attributes = 0) {
    std::vector<std::string> names;
    int status = FindFirst(pattern, attributes);
    // A failure becomes a single entry such as "status 18", so a table can hold matches and
    // failures in the same column.
    if (status != 0) return {"status " + std::to_string(status)};
    while (status == 0) {
      std::string name(kFoundNameRoom, ' ');
      const int len = FoundName(&name);
      // FoundName returns the length of the name and leaves blanks behind a short one, so the
      // string is cut to that length.
      names.push_back(name.substr(0, static_cast<size_t>(len)));
      status = FindNext();
    }
    // The loop stops at any status but 0; this makes sure it was the regular end and not a failure
    // halfway.
    EXPECT_EQ(status, kDosNoMoreFiles);
    return names;
  }

  CountingHost host_;
  std::string root_;
  std::vector<std::string> extra_dirs_;
  UtilState run_;
};

// --- Names

TEST_F(DosTest, ResolvesWithoutRegardToCasePreferringAnExactMatch) {
  File("Home/Ann/IN/Readme.TXT");
  Dir("data");
  // Needs a file system that tells case apart: data and DATA must be two directories for the
  // lookup to have a choice.
  Dir("DATA");
  Dir("Home/Ann/Work Files");
  // Either slash parts names, doubled slashes and "." drop out, and ".." stays at the drive root
  // once there. A missing last part is fine, a missing part before it gives 3, yet ".." takes a
  // missing directory back: HOME\NOPE\..\ANN\IN resolves. A file counts as a parent for the one
  // part right after it, so README.TXT\X is accepted and README.TXT\X\Y is not.
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"C:\\HOME\\ANN\\IN\\README.TXT", "/Home/Ann/IN/Readme.TXT"},
      {"c:/home/ann/in/", "/Home/Ann/IN"},
      {"C:\\HOME\\\\ANN/IN\\.", "/Home/Ann/IN"},
      {"\\HOME\\.\\ANN\\..\\ANN\\IN", "/Home/Ann/IN"},
      {"HOME\\ANN", "/Home/Ann"},
      {"C:HOME", "/Home"},
      {"C:\\..\\..\\HOME", "/Home"},
      {"C:\\HOME\\..\\..\\..", "/"},
      {"C:\\", "/"},
      {"", "/"},
      {"data", "/data"},
      {"DATA", "/DATA"},
      {"Data", "/DATA"},  // two differ only in case: the first in name order
      {"C:\\HOME\\ANN\\WORK FILES", "/Home/Ann/Work Files"},
      {"C:\\HOME\\ANN\\NEW.TXT", "/Home/Ann/NEW.TXT"},  // kept as written, to be created
      {"C:\\HOME\\NOPE\\X.TXT", "/Home/NOPE/X.TXT|3"},
      {"C:\\HOME\\NOPE\\..\\ANN\\IN", "/Home/Ann/IN"},
      {"C:\\HOME\\ANN\\IN\\README.TXT\\X", "/Home/Ann/IN/Readme.TXT/X"},
      {"C:\\HOME\\ANN\\IN\\README.TXT\\X\\Y", "/Home/Ann/IN/Readme.TXT/X/Y|3"},
      {"Q:\\X", "|15"},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(c.dos), c.host) << c.dos;
  // The length 10 is spelled out because a plain C string would already end at the zero byte: 4
  // for HOME, 1 for the zero, 5 for \JUNK. The lookup must stop at the zero by itself.
  EXPECT_EQ(Resolve(std::string("HOME\0\\JUNK", 10)), "/Home");
}

TEST_F(DosTest, RelativeNamesStartAtTheWorkingDirectoryAndStopAtTheDriveRoot) {
  File("Home/Ann/IN/a.txt");
  host_.SetWorkingDirectory(Host("Home/Ann"));
  EXPECT_EQ(WorkingDirectoryWarning(), "");
  EXPECT_EQ(Resolve("IN\\A.TXT"), "/Home/Ann/IN/a.txt");
  EXPECT_EQ(Resolve("..\\ANN\\IN"), "/Home/Ann/IN");
  // The first two steps up from Home/Ann reach the drive root and the other two stay there, so
  // HOME is looked up in the root.
  EXPECT_EQ(Resolve("..\\..\\..\\..\\HOME"), "/Home");
  EXPECT_EQ(Resolve("\\HOME"), "/Home");
}

TEST_F(DosTest, OtherDrivesAndAWorkingDirectoryOutsideDriveC) {
  File("Home/Ann/IN/a.txt");
  const std::string d = MakeTempDir("/tmp");
  // This tree lies in /tmp, which MakeTempDir does not note, so it is added here for TearDown.
  extra_dirs_.push_back(d);
  std::ofstream(d + "/Foo.Bin") << "x";
  // The setting ends in a slash; the expected paths show that it is not doubled when a name is
  // joined to it.
  host_.SetEnv("VORN_DRIVE_D", d + "/");
  std::string path;
  EXPECT_EQ(ResolveDosName("D:FOO.BIN", &path), 0);
  EXPECT_EQ(path, d + "/Foo.Bin");
  EXPECT_EQ(ResolveDosName("d:\\..\\..\\FOO.BIN", &path), 0);
  EXPECT_EQ(path, d + "/Foo.Bin");

  // Working in D:'s directory, which is outside C:: told once, and relative
  // names still resolve from there without climbing out of it.
  host_.SetWorkingDirectory(d);
  const std::string warning = WorkingDirectoryWarning();
  EXPECT_NE(warning.find(d), std::string::npos) << warning;
  EXPECT_NE(warning.find("outside drive C:"), std::string::npos) << warning;
  EXPECT_EQ(ResolveDosName("foo.bin", &path), 0);
  EXPECT_EQ(path, d + "/Foo.Bin");
  EXPECT_EQ(ResolveDosName("..\\FOO.BIN", &path), 0);
  EXPECT_EQ(path, d + "/Foo.Bin");
  // A name that begins with a backslash and has no drive letter is taken from the root of C:, even
  // while the working directory lies outside that drive.
  EXPECT_EQ(Resolve("\\HOME\\ANN\\IN\\A.TXT"), "/Home/Ann/IN/a.txt");
}

TEST_F(DosTest, WithoutSettingsOnlyDriveCExistsAndIsTheRoot) {
  // C: falls back to the host's root directory when its setting is gone. No other letter has such
  // a default, and a character that is no letter is refused with the same status.
  host_.UnsetEnv("VORN_DRIVE_C");
  host_.SetEnv("VORN_DRIVE_E", "");  // an empty setting is no drive
  std::string dir;
  EXPECT_EQ(DriveDirectory('c', &dir), 0);
  EXPECT_EQ(dir, "/");
  EXPECT_EQ(DriveDirectory('D', &dir), kDosInvalidDrive);
  EXPECT_EQ(DriveDirectory('E', &dir), kDosInvalidDrive);
  EXPECT_EQ(DriveDirectory('A', &dir), kDosInvalidDrive);
  EXPECT_EQ(DriveDirectory('1', &dir), kDosInvalidDrive);
  std::string path;
  EXPECT_EQ(ResolveDosName("C:\\", &path), 0);
  EXPECT_EQ(path, "/");
}

TEST_F(DosTest, HostPathsAsDosPathsOnTheDriveThatHoldsThem) {
  Dir("Bin/tools");
  // F: lies inside C:, so a path below Bin is held by both and the closer drive has to win.
  host_.SetEnv("VORN_DRIVE_F", Host("Bin"));
  // Home is not created here: the mapping needs no file at the end of the path. The "-elsewhere"
  // entry begins with the text of the root but is a sibling of it, so comparing prefixes is not
  // enough; the match must end at a slash or at the end of the path.
  struct Case {
    std::string host;
    int status;
    const char* dos;
  } cases[] = {
      {Host(""), 0, "C:\\"},
      {Host("Home/Ann/in"), 0, "C:\\Home\\Ann\\in"},
      {Host("Bin"), 0, "F:\\"},
      {Host("Bin/tools/x.exe"), 0, "F:\\tools\\x.exe"},  // the drive with the longest directory
      {Host("Bin/../Home//./x"), 0, "C:\\Home\\x"},
      {root_ + "-elsewhere", kDosInvalidDrive, ""},
      {"/etc/passwd", kDosInvalidDrive, ""},
  };
  for (const Case& c : cases) {
    std::string dos;
    EXPECT_EQ(HostToDosName(c.host, &dos), c.status) << c.host;
    // Checked for the failing entries too: the DOS name is empty then.
    EXPECT_EQ(dos, c.dos) << c.host;
  }
}

TEST_F(DosTest, ADriveSetThroughASymbolicLinkHoldsTheRealPath) {
  File("Real/Ann/bin/vornhost");
  Dir("Real/Ann/work");
  fs::create_directory_symlink(Host("Real"), Host("linkC"));
  fs::create_directory_symlink(Host("Real/Ann"), Host("linkD"));
  host_.SetEnv("VORN_DRIVE_C", Host("linkC"));
  host_.SetEnv("VORN_DRIVE_D", Host("linkD"));
  // The system reports real paths: the executable's, and the working directory.
  host_.SetExecutablePath(Host("Real/Ann/bin/vornhost"));
  std::string path(80, ' ');
  // Both drives hold the executable once their links are followed: C: leads to Real and D: to
  // Real/Ann. D: is the longer directory, so the name is D:\BIN\VORNHOST and not
  // C:\ANN\BIN\VORNHOST.
  EXPECT_EQ(path.substr(0, static_cast<size_t>(ProgramPath(&path))), "D:\\BIN\\VORNHOST");
  host_.SetWorkingDirectory(Host("Real/Ann"));
  EXPECT_EQ(WorkingDirectoryWarning(), "");
  // The result goes through the link as the drive was set, not through the real path: Real/Ann is
  // Ann below C:, so WORK is found at linkC/Ann/work.
  EXPECT_EQ(Resolve("WORK"), "/linkC/Ann/work");
  EXPECT_EQ(Resolve("..\\..\\ANN"), "/linkC/Ann");
}

// --- FileStatus

TEST_F(DosTest, FileStatusTellsReadableMissingAndMissingDirectory) {
  File("IN/Readme.txt");
  File("Long file name with blanks.txt");
  File("ünïcode.txt");
  // The directory is not made, so D: is a drive that is set but has nothing behind it.
  host_.SetEnv("VORN_DRIVE_D", Host("nowhere"));
  // FileStatus folds failures that ResolveDosName keeps apart: a drive that is not set is simply a
  // missing path here. It is also stricter below a file: README.TXT\JUNK.EXE is a missing path,
  // though ResolveDosName accepts such a name.
  struct Case {
    const char* name;
    int status;
  } cases[] = {
      {"C:\\IN\\README.TXT", kDosYes},
      {"in/readme.txt", kDosYes},
      {"C:\\IN\\JUNK.EXE", kDosFileNotFound},
      {"C:\\OUT\\JUNK.EXE", kDosPathNotFound},
      {"C:\\IN\\README.TXT\\JUNK.EXE", kDosPathNotFound},
      {"Q:\\IN\\JUNK.EXE", kDosPathNotFound},
      {"D:\\JUNK.EXE", kDosPathNotFound},  // the drive's directory is missing
      {"C:\\IN", kDosAccessDenied},        // present, but no file to read
      {"C:\\LONG FILE NAME WITH BLANKS.TXT", kDosYes},
      {"C:\\üNïCODE.TXT", kDosYes},  // a-z fold, other letters as written
      {"C:\\ÜNÏCODE.TXT", kDosFileNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(FileStatus(c.name), c.status) << c.name;
}

TEST_F(DosTest, FileStatusOfAnUnreadableFileIsPresentButNotYes) {
  const AsAUser as_a_user;
  // Root can read a file whatever its mode, so the check means something only while that override
  // is lowered.
  if (!as_a_user.SeesModes()) GTEST_SKIP() << "root's override of file modes could not be lowered";
  File("secret.txt", 3);
  fs::permissions(Host("secret.txt"), fs::perms::none);
  EXPECT_EQ(FileStatus("SECRET.TXT"), kDosAccessDenied);
  fs::permissions(Host("secret.txt"), fs::perms::owner_all);
}

TEST_F(DosTest, NamesAreTakenWholeAsLongAsTheyAreAndCutAtAZeroByte) {
  // Far beyond the 63 characters of a DOS path.
  const std::string dir = std::string(70, 'd');
  const std::string name = std::string(50, 'n') + ".TXT";
  File(dir + "/" + name);
  const std::string dos = "C:\\" + dir + "\\" + name;
  // Guards the case itself: 3 + 70 + 1 + 54 makes 128 characters, so the checks below really use
  // an overlong name.
  ASSERT_GT(dos.size(), 120u);
  EXPECT_EQ(FileStatus(dos), kDosYes);
  EXPECT_EQ(FileStatus(dos + "EXTRA"), kDosFileNotFound);
  EXPECT_EQ(FileStatus(dos.substr(0, 62)), kDosFileNotFound);  // what DOS would have looked for
  EXPECT_EQ(FileStatus(dos + std::string("\0JUNK", 5)), kDosYes);
  EXPECT_EQ(Matches("C:\\" + dir + "\\*.TXT"), std::vector<std::string>{name});
  EXPECT_EQ(FindFirst(dos + "X", 0), kDosFileNotFound);
  EXPECT_EQ(CopyFile(dos, "C:\\" + dir + "\\COPY.TXT"), 0);
  EXPECT_EQ(FileStatus("C:\\" + dir + "\\COPY.TXT"), kDosYes);
}

// --- The directory search

TEST_F(DosTest, WildcardsMatchNameAndExtensionSeparately) {
  for (const char* f : {"OUT/A.TXT", "OUT/AB.TXT", "OUT/ABC.TXT", "OUT/README", "OUT/notes.txt",
                        "OUT/archive.tar.gz", "OUT/Long file name with blanks.txt",
                        "OUT/ünïcode.txt", "OUT/.hidden.txt", "OUT/trailing."})
    File(f);
  // A directory that looks like a text file, so only its kind can keep it out of *.TXT and not its
  // name.
  Dir("OUT/SUB.TXT");
  using V = std::vector<std::string>;
  // Matches come in byte order: the leading dot first, then capitals, small letters and bytes past
  // ASCII. An attribute adds to the ordinary files and does not replace them: kAttrDirectory
  // brings in SUB.TXT, kAttrHidden the name that starts with a dot. A name splits at its last dot,
  // so archive.tar.gz is "archive.tar" with the extension "gz" and ARCHIVE.* misses it.
  struct Case {
    const char* pattern;
    int attributes;
    V names;
  } cases[] = {
      {"C:\\OUT\\*.*", 0,
       {"A.TXT", "AB.TXT", "ABC.TXT", "Long file name with blanks.txt", "README", "archive.tar.gz",
        "notes.txt", "trailing.", "ünïcode.txt"}},
      {"C:\\OUT\\*.TXT", 0,
       {"A.TXT", "AB.TXT", "ABC.TXT", "Long file name with blanks.txt", "notes.txt", "ünïcode.txt"}},
      {"C:\\OUT\\A?.TXT", 0, {"A.TXT", "AB.TXT"}},
      {"C:\\OUT\\A*X.TXT", 0, {"A.TXT", "AB.TXT", "ABC.TXT"}},  // after '*' nothing counts
      {"C:\\OUT\\*", 0, {"README", "trailing."}},               // no extension
      {"C:\\OUT\\*.", 0, {"README", "trailing."}},
      {"C:\\OUT\\readme", 0, {"README"}},
      {"C:\\OUT\\*.GZ", 0, {"archive.tar.gz"}},  // the extension follows the last dot
      {"C:\\OUT\\ARCHIVE.*", 0, V{"status 18"}},
      {"C:\\OUT\\ARCHIVE.TAR.*", 0, {"archive.tar.gz"}},
      {"C:\\OUT\\LONG FILE*.TXT", 0, {"Long file name with blanks.txt"}},
      {"OUT\\ü*.*", 0, {"ünïcode.txt"}},
      {"C:\\OUT\\*.TXT", kAttrDirectory,
       {"A.TXT", "AB.TXT", "ABC.TXT", "Long file name with blanks.txt", "SUB.TXT", "notes.txt",
        "ünïcode.txt"}},
      {"C:\\OUT\\*.TXT", kAttrHidden,
       {".hidden.txt", "A.TXT", "AB.TXT", "ABC.TXT", "Long file name with blanks.txt", "notes.txt",
        "ünïcode.txt"}},
      {"C:\\OUT\\*.Z", 0, {"status 18"}},
      {"C:\\OUT\\NOPE.TXT", 0, {"status 2"}},
      {"C:\\OUT\\SUB.TXT", 0, {"status 2"}},
      {"C:\\MISSING\\*.*", 0, {"status 3"}},
      {"Q:\\*.*", 0, {"status 3"}},
      {"C:\\OUT\\A.TXT\\*.*", 0, {"status 3"}},
  };
  // Three failures are told apart: a wildcard that finds nothing gives 18, a plain name that is
  // not there gives 2, and a directory or drive that is missing gives 3.
  for (const Case& c : cases) EXPECT_EQ(Matches(c.pattern, c.attributes), c.names) << c.pattern;
}

TEST_F(DosTest, SearchOnADriveAndInTheCurrentDirectory) {
  File("a.txt");
  File("IN/b.txt");
  host_.SetEnv("VORN_DRIVE_D", Host("IN"));
  EXPECT_EQ(Matches("*.TXT"), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Matches("D:*.TXT"), std::vector<std::string>{"b.txt"});
  // Only the working directory moves, C: stays where it was: a pattern without a drive follows the
  // working directory.
  host_.SetWorkingDirectory(Host("IN"));
  EXPECT_EQ(Matches("*.*"), std::vector<std::string>{"b.txt"});
}

TEST_F(DosTest, FoundNameWantsRoomForTwelveAndGrowsForALongName) {
  File("OUT/SHORT.TXT");
  File("OUT/a rather long name.text");
  // Capitals sort before small letters, so SHORT.TXT is the first match and the long name the
  // second; the checks below rely on that order.
  ASSERT_EQ(FindFirst("C:\\OUT\\*.*", 0), 0);
  // One short of the 8 + 1 + 3 = 12 characters of a full DOS name. The call refuses and leaves the
  // string as it was, even though SHORT.TXT would fit.
  std::string small(11, '#');
  EXPECT_EQ(FoundName(&small), -1);
  EXPECT_EQ(small, std::string(11, '#'));
  std::string name(12, ' ');
  EXPECT_EQ(FoundName(&name), 9);
  EXPECT_EQ(name, "SHORT.TXT   ");
  ASSERT_EQ(FindNext(), 0);
  std::string wide(12, ' ');
  // The 23 characters do not fit into 12, so the string is made longer and the name is not cut.
  EXPECT_EQ(FoundName(&wide), 23);
  EXPECT_EQ(wide, "a rather long name.text");
  EXPECT_EQ(FindNext(), kDosNoMoreFiles);
  EXPECT_EQ(FindNext(), kDosNoMoreFiles);
  // The last match stays readable after the end of the search.
  EXPECT_EQ(FoundName(&wide), 23);
  EXPECT_EQ(FoundHostPath(), Host("OUT/a rather long name.text"));
  // A new search that finds nothing clears the last match, unlike reaching the end of a search
  // that had some.
  EXPECT_EQ(FindFirst("C:\\OUT\\*.Z", 0), kDosNoMoreFiles);
  EXPECT_EQ(FoundHostPath(), "");
}

TEST_F(DosTest, FoundSizeInSixteenBitHalvesAndWhole) {
  File("OUT/SEVENTY.K", 70000);
  // A sparse file beyond what 32 bits hold.
  File("OUT/HUGE.BIN");
  fs::resize_file(Host("OUT/HUGE.BIN"), 5LL << 30);
  // HUGE.BIN comes before SEVENTY.K in name order, so the first sizes checked are those of the
  // sparse file.
  ASSERT_EQ(FindFirst("C:\\OUT\\*.*", 0), 0);
  int low = -1, high = -1;
  FoundSize(&low, &high);
  EXPECT_EQ(FoundBytes(), 5LL << 30);
  EXPECT_EQ(low, 0);
  // 5 << 30 is 0x140000000. Its low 32 bits are 0x40000000, which split into 0x4000 and 0; the bit
  // above them shows only in FoundBytes.
  EXPECT_EQ(high, 0x4000);  // the low 32 bits only
  ASSERT_EQ(FindNext(), 0);
  FoundSize(&low, &high);
  // 70000 is 1 * 65536 + 4464.
  EXPECT_EQ(low, 4464);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(FoundBytes(), 70000);
}

// --- CopyFile

TEST_F(DosTest, CopyCarriesContentsAndTimeOver) {
  constexpr int64_t kOldTime = 981158400;  // 2001-02-03
  // Each full or partial chunk costs one read, and one more finds the end. So exactly kCopyChunk
  // bytes take 2 reads, one byte more takes 3, and 200000 bytes take 4 with data and 1 without.
  struct Case {
    int64_t size;
    int reads;  // the last read is the one that finds the end
  } cases[] = {{0, 1}, {1, 2}, {kCopyChunk, 2}, {kCopyChunk + 1, 3}, {200000, 5}};
  for (const Case& c : cases) {
    File("SRC.BIN", c.size);
    ASSERT_EQ(PosixFiles().SetModifiedTime(Host("SRC.BIN"), kOldTime, 500), 0);
    // The old target has 7 bytes, more than the sources of 0 and 1, so those cases also show that
    // nothing of the old end is left.
    File("RAM/HSLINK.EXE", 7);  // replaced
    // The counter belongs to the fixture and would run on through the loop, so each case starts it
    // again.
    host_.files.reads = 0;
    EXPECT_EQ(CopyFile("C:\\src.bin", "C:\\RAM\\HSLINK.EXE"), 0) << c.size;
    EXPECT_EQ(host_.files.reads, c.reads) << c.size;
    EXPECT_EQ(Contents("RAM/HSLINK.EXE"), Contents("SRC.BIN")) << c.size;
    FileInfo info;
    ASSERT_EQ(PosixFiles().Stat(Host("RAM/HSLINK.EXE"), &info), 0);
    EXPECT_EQ(info.mtime_sec, kOldTime) << c.size;
    EXPECT_EQ(info.size, c.size);
  }
}

TEST_F(DosTest, ACopiedProgramStillRuns) {
  File("BIN/HSLINK.EXE", 10);
  // The run bits must reach the copy but the set-user-ID bit must not: 04755 becomes 0755.
  fs::permissions(Host("BIN/HSLINK.EXE"), fs::perms(0755) | fs::perms::set_uid);
  File("DATA.TXT", 10);
  fs::permissions(Host("DATA.TXT"), fs::perms(0640));
  ASSERT_EQ(CopyFile("C:\\BIN\\HSLINK.EXE", "C:\\HSLINK.EXE"), 0);
  ASSERT_EQ(CopyFile("C:\\DATA.TXT", "C:\\COPY.TXT"), 0);
  EXPECT_EQ(fs::status(Host("HSLINK.EXE")).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(Host("COPY.TXT")).permissions(), fs::perms(0640));
}

TEST_F(DosTest, CopyFailuresAndACopyOntoItself) {
  File("SRC.BIN", 1000);
  EXPECT_EQ(CopyFile("C:\\NONE.BIN", "C:\\DST.BIN"), kCopySourceFailed);
  // A source that cannot be opened must not leave an empty target behind.
  EXPECT_FALSE(fs::exists(Host("DST.BIN")));
  // A directory is no source either, and fails like a missing file.
  EXPECT_EQ(CopyFile("C:\\", "C:\\DST.BIN"), kCopySourceFailed);
  EXPECT_EQ(CopyFile("Q:\\SRC.BIN", "C:\\DST.BIN"), kCopySourceFailed);
  EXPECT_EQ(CopyFile("C:\\SRC.BIN", "C:\\NODIR\\DST.BIN"), kCopyDestinationFailed);
  EXPECT_EQ(CopyFile("C:\\SRC.BIN", "Q:\\DST.BIN"), kCopyDestinationFailed);
  // The same file under another name and through another drive: left whole.
  host_.SetEnv("VORN_DRIVE_D", root_);
  // C: and D: are the same directory here, so both names reach one file. Opening the target for
  // writing would cut the source to nothing before it was read; the call must notice this and
  // report success with all 1000 bytes in place.
  EXPECT_EQ(CopyFile("C:\\SRC.BIN", "D:\\src.bin"), 0);
  EXPECT_EQ(Contents("SRC.BIN"), std::string(1000, 'x'));
}

TEST_F(DosTest, ACopyOntoAFullDiskLeavesWhatGotWritten) {
  File("SRC.BIN", 200000);
  // The write that meets the limit is a short one and not an error, so the copy has to compare the
  // count written with the count asked for. The partial target is kept, with exactly the 100000
  // bytes that fitted.
  host_.files.room = 100000;
  EXPECT_EQ(CopyFile("SRC.BIN", "DST.BIN"), kCopyDestinationFailed);
  EXPECT_EQ(fs::file_size(Host("DST.BIN")), 100000u);
}

// --- Drives

TEST_F(DosTest, DriveStatusOfUsableMissingAndUnreadyDrives) {
  File("afile");
  host_.SetEnv("VORN_DRIVE_D", Host("gone"));
  host_.SetEnv("VORN_DRIVE_E", Host("afile"));
  // A letter without a setting is a missing drive, while one whose setting leads to no directory
  // is not ready: D: points at nothing and E: at a plain file.
  struct Case {
    const char* drive;
    int status;
  } cases[] = {
      {"C:\\", kDriveUsable}, {"c:", kDriveUsable},     {"C", kDriveUsable},
      // A decision of the port: a name without a drive letter is on the current
      // drive (the DOS programs took its first letter for the drive).
      {"", kDriveUsable},     {"REA", kDriveUsable},    {"IN\\", kDriveUsable},  // current drive
      {"Q:\\", kDriveMissing}, {"q", kDriveMissing},    {"1:\\", kDriveMissing},
      {"D:\\", kDriveNotReady}, {"E:\\", kDriveNotReady},
  };
  for (const Case& c : cases) EXPECT_EQ(DriveStatus(c.drive), c.status) << c.drive;
  EXPECT_EQ(DiskFree("Q:\\"), -1);
  EXPECT_EQ(DiskFree("D:\\"), -1);
}

TEST_F(DosTest, ADriveWhoseDirectoryCannotBeReadIsNotReady) {
  const AsAUser as_a_user;
  if (!as_a_user.SeesModes()) GTEST_SKIP() << "root's override of file modes could not be lowered";
  Dir("locked");
  host_.SetEnv("VORN_DRIVE_D", Host("locked"));
  fs::permissions(Host("locked"), fs::perms::none);
  EXPECT_EQ(DriveStatus("D:\\"), kDriveNotReady);
  // The rights are given back because a directory that cannot be read could stop the removal of
  // the tree in TearDown.
  fs::permissions(Host("locked"), fs::perms::owner_all);
}

TEST_F(DosTest, DiskFreeIsSixtyFourBit) {
  EXPECT_GT(DiskFree("C:\\"), 0);
  // 5,000,000,000 is above 4,294,967,296, the first number that 32 bits cannot hold, so a narrower
  // step on the way would show.
  host_.SetFreeBytes(root_, 5'000'000'000);
  // IN is not created in this test: only the drive in the name counts.
  EXPECT_EQ(DiskFree("C:\\IN\\"), 5'000'000'000);
  EXPECT_EQ(DiskFree(""), 5'000'000'000);
}

TEST_F(DosTest, RamDiskIsTheFirstDriveOnAMemoryFileSystem) {
  Dir("disk");
  host_.SetEnv("VORN_DRIVE_D", Host("disk"));
  EXPECT_EQ(FindRamDisk(), 0);
  host_.SetMemoryFileSystem(Host("disk"), true);
  EXPECT_EQ(FindRamDisk(), 'D');
  // The search ends at the first letter without a drive.
  host_.UnsetEnv("VORN_DRIVE_D");
  // E: now has the directory on a memory file system, but D: is unset, so the search stops there
  // and does not reach it.
  host_.SetEnv("VORN_DRIVE_E", Host("disk"));
  EXPECT_EQ(FindRamDisk(), 0);
}

TEST_F(DosTest, RamDiskOnARealTmpfs) {
  if (!PosixFiles().OnMemoryFileSystem("/dev/shm"))
    GTEST_SKIP() << "this machine has no tmpfs at /dev/shm: the RAM disk is not tested on a real one";
  const std::string shm = MakeTempDir("/dev/shm");
  // No SetMemoryFileSystem call for this directory, so that the answer for D: comes from the
  // machine itself.
  host_.SetEnv("VORN_DRIVE_D", shm);
  // C: is a disk to this host; D: is found a RAM disk by the real file system.
  EXPECT_EQ(FindRamDisk(), 'D');
  File("HSLINK.EXE", 70000);
  EXPECT_EQ(CopyFile("C:\\HSLINK.EXE", "D:\\HSLINK.EXE"), 0);
  EXPECT_EQ(FileStatus("D:\\hslink.exe"), kDosYes);
  EXPECT_GT(DiskFree("D:\\"), 50000);
}

// --- The program

TEST_F(DosTest, ProgramPathIsTheExecutableInCapitals) {
  File("Opt/Vorn/vornhost");
  host_.SetExecutablePath(Host("Opt/Vorn/vornhost"));
  std::string path(80, ' ');
  EXPECT_EQ(ProgramPath(&path), 20);
  // The 20 characters of the path replace the first blanks and the string keeps its 80.
  EXPECT_EQ(path, "C:\\OPT\\VORN\\VORNHOST" + std::string(60, ' '));
  // The capitals still find the file on disk.
  EXPECT_EQ(FileStatus(path.substr(0, 20)), kDosYes);

  const std::string deep = std::string(100, 'd');
  File(deep + "/vornhost");
  host_.SetExecutablePath(Host(deep + "/vornhost"));
  std::string grows(80, ' ');
  // 3 + 100 + 1 + 8 characters are more than the 80 given, so the string grows to fit.
  EXPECT_EQ(ProgramPath(&grows), 112);
  EXPECT_EQ(grows, "C:\\" + std::string(100, 'D') + "\\VORNHOST");

  host_.SetExecutablePath("/usr/bin/elsewhere");  // on no drive
  std::string none(80, ' ');
  EXPECT_EQ(ProgramPath(&none), 0);
  EXPECT_EQ(none, std::string(80, ' '));
  host_.SetExecutablePath("");
  EXPECT_EQ(ProgramPath(&none), 0);
}

TEST_F(DosTest, PathEntriesAsDosPaths) {
  // C: becomes the host's root, so that entries such as /DOS have a drive to lie on.
  host_.UnsetEnv("VORN_DRIVE_C");
  // An empty entry keeps its place: in /DOS::/UTIL the second directory is entry 2. An entry with
  // a semicolon is left out and the next one moves up, because the semicolon is what parts entries
  // in a DOS path list. Relative entries stay relative, and a number past the end gives an empty
  // text.
  struct Case {
    const char* path;  // nullptr: no PATH at all
    std::vector<std::string> entries;  // 0, 1, 2
  } cases[] = {
      {"/DOS:/UTIL", {"C:\\DOS", "C:\\UTIL", ""}},
      {"/DOS:", {"C:\\DOS", "", ""}},
      {"/DOS::/UTIL", {"C:\\DOS", "", "C:\\UTIL"}},
      {"/usr/local/bin", {"C:\\usr\\local\\bin", "", ""}},
      {"bin/tools:/", {"bin\\tools", "C:\\", ""}},
      {"/has;semicolon:/UTIL", {"C:\\UTIL", "", ""}},
      {"", {"", "", ""}},
      {nullptr, {"", "", ""}},
  };
  for (const Case& c : cases) {
    if (c.path) host_.SetEnv("PATH", c.path);
    else host_.UnsetEnv("PATH");
    for (int n = 0; n < 3; ++n) EXPECT_EQ(PathEntry(n), c.entries[n]) << (c.path ? c.path : "no PATH") << " " << n;
  }
  EXPECT_EQ(PathEntry(-1), "");
}

TEST_F(DosTest, PathEntriesOnNoDriveAreLeftOut) {
  Dir("tools");
  host_.SetEnv("PATH", "/usr/bin:" + Host("tools") + ":/bin");
  EXPECT_EQ(DosPath(), "C:\\tools");
  // tools is second in the host's PATH but entry 0 here, as entries that lie on no drive do not
  // count.
  EXPECT_EQ(PathEntry(0), "C:\\tools");
  EXPECT_EQ(PathEntry(1), "");
}

TEST_F(DosTest, CommandTailIsABlankAndTheArguments) {
  // A blank goes before each argument, so one empty argument still gives a blank while no
  // arguments give nothing.
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"-k", "3"}, " -k 3"},
      {{"/s", "c:\\out\\a.txt"}, " /s c:\\out\\a.txt"},
      {{""}, " "},
  };
  for (const Case& c : cases) {
    host_.SetArguments(c.args);
    EXPECT_EQ(CommandTail(), c.tail);
  }
  // Longer than DOS could hold: nothing is dropped.
  std::vector<std::string> many(60, "FILE.TXT");
  host_.SetArguments(many);
  // Each argument takes 9 characters, the blank and the 8 of FILE.TXT, which makes 540.
  EXPECT_EQ(CommandTail().size(), 60u * 9);
}

TEST_F(DosTest, SpeakerSweepGoesToTheHost) {
  SpeakerSweep(750, 50);
  SpeakerSweep(10, 5);
  EXPECT_EQ(host_.Sweeps(), (std::vector<std::pair<int, int>>{{750, 50}, {10, 5}}));
}

// The same services on the real host: this test program's own path and arguments.
TEST(DosOnTheRealHost, ProgramPathAndCommandTail) {
  if (::getenv("VORN_DRIVE_C") != nullptr) GTEST_SKIP() << "VORN_DRIVE_C is set: C: is not the root";
  // Writable arrays, since argv holds pointers to non-const characters. The first is the program's
  // own name, which the command tail leaves out.
  char prog[] = "dos_test", k[] = "-k", three[] = "3";
  char* argv[] = {prog, k, three, nullptr};
  RealHost real(3, argv);
  SetHost(&real);
  EXPECT_EQ(CommandTail(), " -k 3");
  std::string expected = "C:" + fs::read_symlink("/proc/self/exe").string();
  // Builds the expected name by hand: /x/y becomes C:\X\Y.
  for (char& c : expected) c = c == '/' ? '\\' : static_cast<char>(::toupper(static_cast<unsigned char>(c)));
  std::string path(80, ' ');
  const int len = ProgramPath(&path);
  EXPECT_EQ(path.substr(0, static_cast<size_t>(len)), expected);
  // The capitals find the executable again, however long its path.
  EXPECT_EQ(FileStatus(expected), kDosYes);
  // The host is a local object, so it is withdrawn before it goes out of scope.
  SetHost(nullptr);
}

}  // namespace
}  // namespace vorn
