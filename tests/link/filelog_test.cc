// The transfer program's lines in the programs' log: the session's counts,
// the key a skip names, and the date line of a session that runs past
// midnight.
#include "link/filelog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linkpair.h"
#include "platform/simhost.h"
#include "util/runstate.h"

namespace vorn {
namespace {

FileReport Report(bool outgoing, Outcome outcome, const std::string& note = "") {
  FileReport r;
  r.outgoing = outgoing;
  r.name = "F.BIN";
  r.size = 10;
  r.outcome = outcome;
  r.note = note;
  return r;
}

TEST(SessionLogLine, CountsEachDirectionAndEveryEnd) {
  const std::vector<FileReport> reports = {
      Report(true, Outcome::kDone),    Report(true, Outcome::kDone),    Report(true, Outcome::kDone),
      Report(false, Outcome::kDone),   Report(false, Outcome::kSkipped), Report(true, Outcome::kSkipped),
      Report(false, Outcome::kFailed), Report(true, Outcome::kRefused), Report(false, Outcome::kPending),
  };
  EXPECT_EQ(SessionLogLine(reports, 41'400'000, "10:00:41"),
            "Session of 41 s: 3 sent, 1 received, 2 skipped, 3 failed at 10:00:41");
  EXPECT_EQ(SessionLogLine({}, 499'999, "10:00:00"), "Session of 0 s: 0 sent, 0 received, 0 skipped, 0 failed at 10:00:00");
  EXPECT_EQ(SessionLogLine({}, 500'000, "10:00:01"), "Session of 1 s: 0 sent, 0 received, 0 skipped, 0 failed at 10:00:01");
}

TEST(FileLogLine, ASkipNamesTheKeyThatWouldHaveReplacedTheFile) {
  EXPECT_EQ(FileLogLine(Report(false, Outcome::kSkipped, "exists (no -O)"), "10:00:00"),
            "Receiving F.BIN 10 bytes at 10:00:00 skipped: exists (no OVERWRITE Y)");
  EXPECT_EQ(FileLogLine(Report(true, Outcome::kSkipped, "exists on the far side (no -O)"), "10:00:00"),
            "Sending F.BIN 10 bytes at 10:00:00 skipped: exists on the far side (no OVERWRITE Y)");
}

class FileLogDay : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHost(&sim_);
    UseUtilState(&run_);
    log_ = dir_.path() + "/Vorn.log";
    linktest::WriteFile(log_, "VornCall log opened at 23:59:00 on 12-23-2026\r\n");
    sim_.SetEnv(kLogPathVariable, log_);
    sim_.SetEnv(kLogDateVariable, "12-23-2026");
    sim_.SetStartTime({2026, 12, 23, 23, 59, 58, 370000});
  }
  void TearDown() override { UseUtilState(nullptr); }
  SimHost sim_;
  UtilState run_;
  linktest::TempDir dir_;
  std::string log_;
};

// A session that runs past midnight dates the log before its first line of
// the new day, once; the program that started it learns that it did.
TEST_F(FileLogDay, TheFirstLineOfANewDayHasTheDateBeforeIt) {
  LogFileEnd(Report(true, Outcome::kDone));
  sim_.Spend(2 * kMicrosPerSecond);  // 00:00:00.37
  LogFileEnd(Report(false, Outcome::kDone));
  LogSessionEnd({Report(true, Outcome::kDone), Report(false, Outcome::kDone)}, 30 * kMicrosPerSecond);
  EXPECT_EQ(linktest::ReadFile(log_),
            "VornCall log opened at 23:59:00 on 12-23-2026\r\n"
            "Sent F.BIN 10 bytes at 23:59:58\r\n"
            "Log continues on 12-24-2026\r\n"
            "Received F.BIN 10 bytes at 00:00:00\r\n"
            "Session of 30 s: 1 sent, 1 received, 0 skipped, 0 failed at 00:00:00\r\n");
  std::string dated;
  ASSERT_TRUE(TheProcesses().GetEnv(kLogDateVariable, &dated));
  EXPECT_EQ(dated, "12-24-2026");
}

// Started by hand, with no date handed down, it writes its lines alone.
TEST_F(FileLogDay, WithoutTheLogsDateNoDateLineIsGuessed) {
  sim_.UnsetEnv(kLogDateVariable);
  sim_.Spend(2 * kMicrosPerSecond);
  LogFileEnd(Report(true, Outcome::kDone));
  EXPECT_EQ(linktest::ReadFile(log_),
            "VornCall log opened at 23:59:00 on 12-23-2026\r\nSent F.BIN 10 bytes at 00:00:00\r\n");
}

}  // namespace
}  // namespace vorn
