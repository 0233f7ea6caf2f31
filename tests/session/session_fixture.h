// The start-up fixture: a temporary tree as drive C: on a simulated host,
// the program in C:\BIN with its configuration beside it, a key at 10 s that
// closes a fatal message, and the screen looked at while the message waits.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/simhost.h"
#include "screen/screen.h"
#include "session/config.h"
#include "session/log.h"
#include "session/program.h"
#include "session/startup.h"
#include "session/statusscreen.h"
#include "testing/programstate.h"
#include "util/dos.h"
#include "util/timing.h"

namespace vorn {
namespace testing_session {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1000000;
// The key that closes a fatal message comes at 10 s; the window is looked at just before.
constexpr int64_t kKeyAt = 10 * kSecond;
constexpr int64_t kLookAt = kKeyAt - kSecond;
// The closing window of EndProgram stands for about two seconds after the key.
constexpr int64_t kClosingLookAt = kKeyAt + kSecond;

// One screen page as a test reads it.
struct Page {
  std::string cells;
  std::string Row(int row, int from = 1, int to = kScreenCols) const {
    std::string out;
    for (int col = from; col <= to; ++col) out += cells[static_cast<size_t>(((row - 1) * kScreenCols + col - 1) * 2)];
    return out;
  }
  int Attr(int row, int col) const {
    return static_cast<uint8_t>(cells[static_cast<size_t>(((row - 1) * kScreenCols + col - 1) * 2 + 1)]);
  }
  // The text at (row, col) and its attribute over its whole length, as "text|attr".
  std::string TextAt(int row, int col, size_t length) const {
    std::string text = Row(row, col, col + static_cast<int>(length) - 1);
    for (size_t i = 0; i < length; ++i)
      if (Attr(row, col + static_cast<int>(i)) != Attr(row, col)) return text + "|mixed";
    return text + "|" + std::to_string(Attr(row, col));
  }
};

constexpr int kYellowOnRed = 0x4E;

// Files whose reads or writes can be made to fail.
class FailingFiles : public SimFiles {
 public:
  int64_t Read(int handle, void* buffer, int64_t size) override {
    return fail_reads ? -EIO : SimFiles::Read(handle, buffer, size);
  }
  int64_t Write(int handle, const void* data, int64_t size) override {
    return writes++ == fail_write ? -ENOSPC : SimFiles::Write(handle, data, size);
  }
  bool fail_reads = false;
  int writes = 0;
  int fail_write = -1;  // which write fails (from 0), -1 for none
};

// A simulated host whose file reads or writes can be made to fail.
class TestHost : public SimHost {
 public:
  TestHost() { UseFiles(&files); }
  FailingFiles files;
};

// A temporary tree as drive C: (also the working directory), the program in
// C:\BIN, its configuration beside it.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override { Clean(); }
  // A new host and tree, for each case of a table.
  virtual void Fresh() {
    Clean();
    root_ = test::NewTempTree("startup");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ + "/bin");
    NewHost();
  }
  // A new host and fresh program state on the same tree: the next run.
  void NewHost() {
    run_.emplace();
    host_ = std::make_unique<TestHost>();
    SetHost(host_.get());
    test::UseAsDriveC(*host_, root_);
    host_->SetEnv("PATH", "");
    host_->SetMemoryFileSystem(root_, false);
    host_->AddKey(kKeyAt, 'x');
    host_->SnapshotAt(kLookAt);
    host_->SnapshotAt(kClosingLookAt);
    Use(Program::kHost);
  }
  void Clean() {
    run_.reset();
    test::RemoveTree(root_);
    root_.clear();
  }

  void Use(Program program) {
    SetCurrentProgram(program);
    host_->SetExecutablePath(root_ + (program == Program::kHost ? "/bin/vornhost" : "/bin/vorncall"));
  }
  void Config(const std::string& text, Program program = Program::kHost) {
    Use(program);
    File(program == Program::kHost ? "bin/VORNHOST.CFG" : "bin/VORNCALL.CFG", text);
  }
  void Dir(const std::string& rel) { fs::create_directories(root_ + "/" + rel); }
  void File(const std::string& rel, const std::string& text = "") {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }
  std::string Contents(const std::string& rel) const {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs the start-up checks; the exit status when the program ended.
  std::optional<int> Run(const std::string& tail = "") {
    return test::ExitStatusOf([&] { RunStartupChecks(tail); });
  }
  // The screen while the fatal message waited for its key.
  Page Window() const {
    EXPECT_GE(host_->Snapshots().size(), 1u);
    return Page{host_->Snapshots().empty() ? std::string(kScreenBytes, '\0') : host_->Snapshots()[0]};
  }
  bool ClosingWindowShown() const {
    return host_->Snapshots().size() >= 2 && Page{host_->Snapshots()[1]}.Row(12, 27, 42) == "Thanks for using";
  }
  // The fatal message: its sweep came first, the window, the lines at column
  // 21 and "Press any key..." at (17, 32), all yellow on red.
  void ExpectFatal(const std::vector<FatalLine>& lines) {
    ASSERT_FALSE(host_->Sweeps().empty());
    EXPECT_EQ(host_->Sweeps()[0], std::make_pair(750, 50));
    Page page = Window();
    EXPECT_NE(page.Row(6, 19, 61).find("SORRY...."), std::string::npos) << page.Row(6);
    for (const FatalLine& l : lines) EXPECT_EQ(page.TextAt(l.row, 21, l.text.size()), l.text + "|78") << l.row;
    for (int row = 8; row <= 16; ++row) {
      bool expected = false;
      for (const FatalLine& l : lines) expected |= l.row == row;
      if (!expected) {
        EXPECT_EQ(page.Row(row, 20, 60), std::string(41, ' ')) << "row " << row;
      }
    }
    EXPECT_EQ(page.TextAt(17, 32, 16), "Press any key...|78");
  }
  std::string CfgLine() const { return CurrentProgram() == Program::kHost ? "(Check VornHost.CFG)" : "(Check VornCall.CFG)"; }

  std::unique_ptr<TestHost> host_;
  std::string root_;
  std::optional<test::FreshRun> run_;
};

}  // namespace testing_session
}  // namespace vorn
