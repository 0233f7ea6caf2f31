// The file operations for a directory that others may write to, against a
// real temporary directory: nothing is opened, renamed onto or timed through
// a symbolic link.
#include "platform/posixfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory holding every kind of name the cases need: a file with two hard
// links, a link to it, a link to nothing, a fifo and a directory.
class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // writable string.
    std::string pattern = (fs::temp_directory_path() / "vornfilesXXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    std::ofstream(dir_ + "/plain") << "plain";
    fs::create_symlink(dir_ + "/plain", dir_ + "/link");
    // The target is never made, so a create that followed this link would leave a file called
    // nowhere behind.
    fs::create_symlink(dir_ + "/nowhere", dir_ + "/dangling");
    fs::create_hard_link(dir_ + "/plain", dir_ + "/second");
    ::mkfifo((dir_ + "/fifo").c_str(), 0600);
    fs::create_directory(dir_ + "/dir");
  }
  void TearDown() override { fs::remove_all(dir_); }
  int Open(const std::string& name, FileOpen how) {
    // Only the error goes back to the caller. The handle is closed after a success alone, since a
    // failed open hands over nothing to close.
    int handle = -1;
    int err = files_.OpenNoFollow(dir_ + "/" + name, how, &handle);
    if (err == 0) files_.Close(handle);
    return err;
  }
  std::string dir_;
  PosixFiles files_;
};

TEST_F(PosixFilesTest, OpenNeverGoesThroughALinkAndOpensOnlyPlainFiles) {
  struct Case {
    const char* name;
    FileOpen how;
    int expected;
  };
  // The new row can succeed once only, as it makes the file. The append to a fifo gives ENXIO
  // because a write-only open that may not block fails while nobody reads.
  const Case cases[] = {
      {"plain", FileOpen::kRead, 0},          {"plain", FileOpen::kAppend, 0},
      {"link", FileOpen::kRead, ELOOP},       {"link", FileOpen::kAppend, ELOOP},
      {"fifo", FileOpen::kRead, EINVAL},      {"fifo", FileOpen::kAppend, ENXIO},  // no reader: not hung
      {"dir", FileOpen::kRead, EISDIR},       {"plain", FileOpen::kCreateNew, EEXIST},
      {"link", FileOpen::kCreateNew, EEXIST}, {"dangling", FileOpen::kCreateNew, EEXIST},
      {"new", FileOpen::kCreateNew, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Open(c.name, c.how), c.expected) << c.name << " " << static_cast<int>(c.how);
  EXPECT_FALSE(fs::exists(dir_ + "/nowhere"));
}

TEST_F(PosixFilesTest, LinkStatTellsLinksAndOtherNames) {
  FileInfo info;
  ASSERT_EQ(files_.LinkStat(dir_ + "/link", &info), 0);
  EXPECT_TRUE(info.is_link);
  EXPECT_FALSE(info.is_regular);
  ASSERT_EQ(files_.LinkStat(dir_ + "/plain", &info), 0);
  EXPECT_TRUE(info.is_regular && info.owned);
  // Hard links count, symbolic links do not: plain and second make two.
  EXPECT_EQ(info.links, 2u);  // "second" is the same file
  EXPECT_EQ(files_.LinkStat(dir_ + "/dangling", &info), 0);
  EXPECT_TRUE(info.is_link);
}

TEST_F(PosixFilesTest, RenameNoReplaceLandsOnlyWhereNothingIs) {
  std::ofstream(dir_ + "/from") << "new";
  // Each refusal must leave the source where it was, since the same file is used for all four
  // names and then for the rename that succeeds.
  for (const char* taken : {"plain", "link", "dangling", "dir"})
    EXPECT_EQ(files_.RenameNoReplace(dir_ + "/from", dir_ + "/" + taken), EEXIST) << taken;
  // A plain rename would replace the link itself, without following it, so the link has to be
  // looked at as well.
  EXPECT_TRUE(fs::is_symlink(dir_ + "/dangling"));
  EXPECT_EQ(files_.RenameNoReplace(dir_ + "/from", dir_ + "/free"), 0);
  EXPECT_FALSE(fs::exists(dir_ + "/from"));
  EXPECT_TRUE(fs::exists(dir_ + "/free"));
}

TEST_F(PosixFilesTest, TheTimeIsSetOnTheOpenFile) {
  int handle = -1;
  ASSERT_EQ(files_.OpenNoFollow(dir_ + "/plain", FileOpen::kAppend, &handle), 0);
  // The time is set and read back through one handle, so no name is looked up again in between.
  EXPECT_EQ(files_.SetHandleModifiedTime(handle, 1234567890, 0), 0);
  FileInfo info;
  EXPECT_EQ(files_.HandleStat(handle, &info), 0);
  EXPECT_EQ(info.mtime_sec, 1234567890);
  files_.Close(handle);
}

}  // namespace
}  // namespace vorn
