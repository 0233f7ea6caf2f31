// The progress lines fit the terminal as it is at each update: fields at
// their end are left out on a narrow one, and after a resize the lines drawn
// before are found again and cleared, so nothing wraps and no debris stays.
#include "link/progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "linkpair.h"
#include "platform/simhost.h"

namespace vorn {
namespace {

DirectionProgress Busy() {
  DirectionProgress p;
  p.file = "LONGNAME.EXT";
  p.file_size = 268435456;
  p.file_done = 134217728;
  p.errors = 123456;
  p.block = 4096;
  return p;
}

TEST(ProgressLineWidth, FieldsAtTheEndGoFirstAndTheLineNeverPassesItsWidth) {
  struct Case {
    size_t width;
    std::vector<std::string> kept, left_out;
  };
  const Case cases[] = {
      {79, {"Recv LONGNAME.EXT 128.0M/256.0M  50%", "11520 cps", "left 3:14:10", "err 123456", "blk 4096"}, {}},
      {70, {"Recv LONGNAME.EXT", "11520 cps", "left 3:14:10", "err 123456"}, {"blk"}},
      {50, {"Recv LONGNAME.EXT 128.0M/256.0M  50%", "11520 cps"}, {"left", "err", "blk"}},
      {30, {"Recv LONGNAME.EXT"}, {"cps", "left"}},
      {3, {"Rec"}, {"LONGNAME"}},
  };
  for (const Case& c : cases) {
    const std::string line = ProgressLine("Recv", Busy(), 11520, c.width);
    EXPECT_LE(line.size(), c.width) << line;
    for (const std::string& part : c.kept) EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    for (const std::string& part : c.left_out) EXPECT_EQ(line.find(part), std::string::npos) << part << " in " << line;
  }
}

class ProgressDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHost(&sim_);
    SessionSettings settings;
    settings.receive_dir = dir_.path();
    session_ = std::make_unique<LinkSession>(settings, std::vector<SendFile>{}, 0);
  }
  // What one update wrote, on a terminal of that many columns.
  std::string ShowAt(int columns) {
    sim_.SetTerminalSize(25, columns);
    const size_t before = sim_.ConsoleText().size();
    display_.Show(*session_, 0);
    return sim_.ConsoleText().substr(before);
  }
  // The lines of an update, without the cursor's moves.
  static std::vector<std::string> Lines(const std::string& update) {
    std::vector<std::string> lines;
    const size_t start = update.find("\x1b[J") + 3;
    for (size_t at = start, end; (end = update.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(update.substr(at, end - at));
    return lines;
  }
  SimHost sim_;
  linktest::TempDir dir_;
  std::unique_ptr<LinkSession> session_;
  ProgressDisplay display_{true};
};

TEST_F(ProgressDisplayTest, EachUpdateFitsTheTerminalAsItIsAndFindsTheLinesBeforeIt) {
  const std::string first = ShowAt(80);
  EXPECT_EQ(first.rfind("\r\x1b[J", 0), 0u) << first;  // nothing drawn before: no move up
  const std::vector<std::string> wide = Lines(first);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_GT(wide[0].size(), 40u);
  for (const std::string& l : wide) EXPECT_LE(l.size(), 79u);

  // Narrower: the lines drawn at 80 columns take more rows now, where the
  // terminal wraps them; the move up finds their top, and what is below is cleared.
  const size_t rows = (wide[0].size() + 19) / 20 + (wide[1].size() + 19) / 20;
  const std::string narrow = ShowAt(20);
  EXPECT_EQ(narrow.rfind("\x1b[" + std::to_string(rows) + "A\r\x1b[J", 0), 0u) << narrow;
  for (const std::string& l : Lines(narrow)) EXPECT_LE(l.size(), 19u) << l;

  // Wide again: two rows up, full lines.
  const std::string again = ShowAt(132);
  EXPECT_EQ(again.rfind("\x1b[2A\r\x1b[J", 0), 0u) << again;
  EXPECT_EQ(Lines(again), wide);
}

// A terminal that tells no width is taken for 80 columns.
TEST_F(ProgressDisplayTest, ATerminalWithoutAWidthGetsTheFullLines) {
  const std::vector<std::string> unknown = Lines(ShowAt(0));
  const std::vector<std::string> full = Lines(ShowAt(80));
  EXPECT_EQ(unknown, full);
}

}  // namespace
}  // namespace vorn
