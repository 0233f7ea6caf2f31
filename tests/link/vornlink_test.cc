// The program around the engine: bad usage ends with status 2 before anything
// is sent; file specifications are DOS names with wildcards.
#include "link/vornlink.h"

#include <gtest/gtest.h>

#include "linkpair.h"
#include "platform/simhost.h"
#include "util/dos.h"
#include "util/runstate.h"

namespace vorn {
namespace {

// Runs the program's main function inside the test process against a simulated host, with a
// temporary directory standing as drive C. Each test gets its own host, run state and directory,
// but all runs within one test share them, so console text from earlier runs is still there to
// search.
class VornLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHost(&sim_);
    UseUtilState(&run_);
    sim_.SetEnv("VORN_DRIVE_C", dir_.path());
    dir_.Sub("IN");
    dir_.Sub("OUT");
    // Two .TXT files and one .DOC, so that *.TXT has something to leave out; the sizes of 1, 2 and
    // 3 bytes tell them apart.
    linktest::WriteFile(dir_.path() + "/OUT/A.TXT", "a");
    linktest::WriteFile(dir_.path() + "/OUT/B.TXT", "bb");
    linktest::WriteFile(dir_.path() + "/OUT/C.DOC", "ccc");
  }
  int Run(const std::vector<std::string>& args) {
    sim_.SetArguments(args);
    return VornLinkMain();
  }
  // Runs before the members are destroyed, so the global pointer never outlives run_.
  void TearDown() override { UseUtilState(nullptr); }
  SimHost sim_;
  UtilState run_;
  linktest::TempDir dir_;
};

TEST_F(VornLinkTest, BadUsageEndsWithTwoAndNothingSent) {
  const std::vector<std::vector<std::string>> cases = {
      {"-@", "-P2", "-UC:\\IN", "-S2048", "-Q"},        // unknown option
      {"-@", "-P2", "-UC:\\NOWHERE", "-S2048"},         // no receive directory
      {"-@", "-P2", "-UC:\\OUT\\A.TXT", "-S2048"},      // a file, not a directory
      {"-@", "-P2", "-UC:\\IN", "-S2048", "C:\\OUT\\*.*"},  // no peer: COM2 cannot be opened
  };
  for (const auto& args : cases) {
    EXPECT_EQ(Run(args), kLinkBadUsage) << args.back();
    EXPECT_TRUE(sim_.SerialSent().empty());
  }
  // Searched after the loop because the messages come from different runs: the first, second and
  // fourth cases.
  EXPECT_NE(sim_.ConsoleText().find("usage: vornlink"), std::string::npos);
  EXPECT_NE(sim_.ConsoleText().find("receive directory not found: C:\\NOWHERE"), std::string::npos);
  EXPECT_NE(sim_.ConsoleText().find("cannot open COM2"), std::string::npos);
}

// A password that cannot be read ends the program before the line is touched:
// it never falls back to a session without one.
TEST_F(VornLinkTest, APasswordThatCannotBeReadEndsWithTwo) {
  // The first line is empty and the second is not: text further down must not be taken as the
  // password.
  linktest::WriteFile(dir_.path() + "/EMPTY.PW", "\r\nsecond line\n");
  const std::vector<std::string> base = {"-@", "-P2", "-UC:\\IN", "-S2048"};
  struct Case {
    std::string option, passfd, says;
  };
  const std::vector<Case> cases = {
      {"--password-file=" + dir_.path() + "/NONE.PW", "", "cannot read the password file"},
      {"--password-file=" + dir_.path() + "/EMPTY.PW", "", "no password in the password file"},
      {"--password-file=", "", "no file after --password-file="},
      {"", "x7", "no password on the descriptor VORN_PASSFD names"},
      {"", "9", "no password on the descriptor VORN_PASSFD names"},  // not inherited
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = base;
    // An empty field means the option is not passed at all, unlike "--password-file=", which is
    // passed without a name.
    if (!c.option.empty()) args.push_back(c.option);
    if (!c.passfd.empty()) sim_.SetEnv(kPasswordFdVariable, c.passfd);
    EXPECT_EQ(Run(args), kLinkBadUsage) << c.says;
    EXPECT_NE(sim_.ConsoleText().find(c.says), std::string::npos) << c.says;
    // COM2 cannot be opened on this host, so this message would show that the program had reached
    // the line before refusing the password.
    EXPECT_EQ(sim_.ConsoleText().find("cannot open COM2"), std::string::npos) << c.says;
    sim_.UnsetEnv(kPasswordFdVariable);
  }
}

TEST_F(VornLinkTest, SpecificationsExpandWithTheDosRulesEachFileOnce) {
  std::string notes;
  // The first specification gives A.TXT and B.TXT; the second names A.TXT again in lower case with
  // forward slashes and adds nothing, so two files remain. The last two match nothing, one in an
  // existing directory and one in a missing one.
  auto files = ExpandSendSpecs({"C:\\OUT\\*.TXT", "c:/out/a.txt", "C:\\OUT\\*.XYZ", "C:\\NONE\\*.*"}, &notes);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "A.TXT");
  EXPECT_EQ(files[1].name, "B.TXT");
  EXPECT_EQ(files[1].size, 2);
  EXPECT_EQ(files[0].path, dir_.path() + "/OUT/A.TXT");
  EXPECT_NE(notes.find("no file matches C:\\OUT\\*.XYZ"), std::string::npos);
  EXPECT_NE(notes.find("no file matches C:\\NONE\\*.*"), std::string::npos);
  // A repeated file is dropped silently; only a specification without a match leaves a note.
  EXPECT_EQ(notes.find("a.txt"), std::string::npos);
}

}  // namespace
}  // namespace vorn
