// The installed sample configurations, read by the real reader: what they set
// as shipped, and that every example in their comments works once the ';' in
// front is taken away (and does nothing while it is there).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "session/config.h"

namespace vorn {
namespace {

std::string Sample(const std::string& name) {
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "; IRQ 3" is an example; "; IRQ: shown on ..." explains a key.
std::string WithExamplesUncommented(const std::string& text) {
  static const std::regex example("^; ([A-Z]+)( [^\n]*)?$", std::regex::multiline);
  return std::regex_replace(text, example, "$1$2");
}

Settings Read(const std::string& text, Program program) {
  Settings s;
  EXPECT_EQ(ApplyConfigText(text, program, &s), kConfigOk);
  return s;
}

struct SampleCase {
  const char* file;
  Program program;
};

class SampleConfig : public testing::TestWithParam<SampleCase> {};

TEST_P(SampleConfig, FitsTheHundredLinesThatAreRead) {
  const std::string text = Sample(GetParam().file);
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_LE(lines, static_cast<size_t>(kConfigLineLimit));
  EXPECT_EQ(text.find('\r'), std::string::npos) << "plain line ends, as an editor writes them";
  EXPECT_EQ(text.find(" \n"), std::string::npos) << "a blank at a line end changes fixed-width values";
}

TEST_P(SampleConfig, ShippedValues) {
  const Settings s = Read(Sample(GetParam().file), GetParam().program);
  EXPECT_EQ(s.port, 2);
  EXPECT_EQ(s.baud, 38400);
  EXPECT_EQ(s.buffer, 2048);
  EXPECT_EQ(s.receive_dir, "C:\\VAR\\SPOOL\\VORN\\IN\\");
  EXPECT_EQ(s.send_spec[0], "C:\\VAR\\SPOOL\\VORN\\OUT\\*.*");
  EXPECT_TRUE(s.log_on);
  EXPECT_EQ(s.log_file, "C:\\VAR\\LOG\\VORN\\Vorn.log");
  EXPECT_TRUE(s.no_ram_drive);
  EXPECT_EQ(s.delay, 9);
  EXPECT_EQ(s.timeout, 60);
  // Everything shown only as an example is still unset.
  EXPECT_EQ(s.init, "");
  EXPECT_EQ(s.irq, 0);
  EXPECT_EQ(s.protocol_dir, "");
  EXPECT_EQ(s.window, 0);
  EXPECT_FALSE(s.ring_once);
  EXPECT_EQ(s.ring_time, 0);
  EXPECT_FALSE(s.ringback_off || s.alarm || s.cont_on_error || s.overwrite || s.keep_partial ||
               s.resume_aborted || s.handshake_hard || s.handshake_soft || s.handshake_none);
}

TEST(ConfigManualPage, DescribesEveryKey) {
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/man/vorn.cfg.5");
  std::stringstream text;
  text << in.rdbuf();
  for (const std::string& key : ConfigKeyNames()) {
    // A key's entry: a tag line that begins with it.
    const std::regex entry("\\n\\.B[IR]? " + key + "( |\\n|\\b)");
    EXPECT_TRUE(std::regex_search(text.str(), entry)) << key;
  }
}

TEST_P(SampleConfig, NeitherTheSampleNorItsExamplesGiveANotice) {
  const std::string text = Sample(GetParam().file);
  EXPECT_EQ(ConfigNotices(text, GetParam().program), std::vector<std::string>{});
  EXPECT_EQ(ConfigNotices(WithExamplesUncommented(text), GetParam().program), std::vector<std::string>{});
}

TEST_P(SampleConfig, EveryExampleWorksUncommented) {
  const Settings s = Read(WithExamplesUncommented(Sample(GetParam().file)), GetParam().program);
  EXPECT_EQ(s.init, kDefaultInit);
  EXPECT_EQ(s.irq, 3);
  EXPECT_EQ(s.protocol_dir, "C:\\USR\\LOCAL\\BIN\\");
  EXPECT_EQ(s.window, 4);
  EXPECT_TRUE(s.handshake_hard);
  EXPECT_TRUE(s.cont_on_error && s.alarm && s.overwrite && s.keep_partial && s.resume_aborted);
  // Vorn Call reads RINGBACK too, and does nothing with it: its sample has no example of it.
  EXPECT_EQ(s.ringback_off, GetParam().program == Program::kHost);
  // The ring-once keys are Vorn Call's.
  EXPECT_EQ(s.ring_once, GetParam().program == Program::kCall);
  EXPECT_EQ(s.ring_time, GetParam().program == Program::kCall ? 5 : 0);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleConfig,
                         testing::Values(SampleCase{"VORNHOST.CFG", Program::kHost},
                                         SampleCase{"VORNCALL.CFG", Program::kCall}),
                         [](const auto& info) { return info.param.program == Program::kHost ? "Host" : "Call"; });

TEST(SampleConfig, CallSampleNamesItsNumberAndTime) {
  const Settings s = Read(Sample("VORNCALL.CFG"), Program::kCall);
  EXPECT_EQ(s.number, "555 0100");
  EXPECT_EQ(s.send_time, "02:30");
}

}  // namespace
}  // namespace vorn
