// The scene for the modem and transfer-session tests: a simulated host with a
// temporary tree as drive C:, the settings the start-up would have completed,
// a log that can be opened there, and a far side of the serial port that
// sends given bytes at given simulated times.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/simhost.h"
#include "screen/screen.h"
#include "session/config.h"
#include "session/log.h"
#include "session/modem.h"
#include "session/program.h"
#include "session/statusscreen.h"
#include "session/transfer.h"
#include "testing/programstate.h"
#include "util/dos.h"
#include "util/timing.h"

namespace vorn {
namespace testing_sessionsim {

namespace fs = std::filesystem;

constexpr int64_t kSec = 1000000;
constexpr int kBlackOnCyan = 0x30;

// n characters of a saved page (kScreenBytes of character, attribute) from (row, col).
inline std::string PageText(const std::string& page, int row, int col, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) out += page.at(((row - 1) * kScreenCols + col - 1 + k) * 2);
  return out;
}

// The far side of the port: sends each scripted text when its time comes,
// keeps what the program wrote.
class ScriptedPeer : public SerialPeer {
 public:
  void At(int64_t at_us, const std::string& bytes) { script_.emplace(at_us, bytes); }
  void Receive(const std::string& bytes, int64_t now_us) override {
    (void)now_us;
    received += bytes;
  }
  std::string Transmit(int64_t now_us) override {
    std::string out;
    while (!script_.empty() && script_.begin()->first <= now_us) {
      out += script_.begin()->second;
      script_.erase(script_.begin());
    }
    return out;
  }
  int64_t NextEventMicros(int64_t now_us) override {
    (void)now_us;
    return script_.empty() ? kNever : script_.begin()->first;
  }
  std::string received;

 private:
  std::multimap<int64_t, std::string> script_;
};

// A simulated host that notes the simulated time of every file write (the log's lines).
class LogTimesHost : public SimHost {
 public:
  LogTimesHost() { UseFiles(&files_); }
  // The time of the first write holding text; -1 when none did.
  int64_t WrittenAt(const std::string& text) const {
    for (const auto& w : files_.writes)
      if (w.second.find(text) != std::string::npos) return w.first;
    return -1;
  }

 private:
  struct TimedFiles : SimFiles {
    explicit TimedFiles(const SimHost& host) : host(host) {}
    int64_t Write(int handle, const void* data, int64_t size) override {
      writes.emplace_back(host.NowMicros(),
                          std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
      return SimFiles::Write(handle, data, size);
    }
    const SimHost& host;
    std::vector<std::pair<int64_t, std::string>> writes;
  };
  TimedFiles files_{*this};
};

class SessionSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::NewTempTree("session");
    ASSERT_FALSE(root_.empty());
    run_.emplace();
    host_ = std::make_unique<LogTimesHost>();
    SetHost(host_.get());
    test::UseAsDriveC(*host_, root_);
    Use(Program::kHost);
    Settings& s = test::RunSettings();
    s.port = 2;
    s.baud = 2400;
    s.buffer = kDefaultBuffer;
    s.delay = kDefaultDelay;
    s.timeout = kDefaultTimeout;
    s.init = kDefaultInit;
  }
  void TearDown() override {
    run_.reset();
    test::RemoveTree(root_);
  }
  void Use(Program program) { SetCurrentProgram(program); }

  // The log "Vorn.log" in the root of C:, open.
  void OpenLogHere() {
    Settings& s = test::RunSettings();
    s.log_on = true;
    s.log_dir = "C:\\";
    s.log_file = "C:\\Vorn.log";
    OpenLog();
  }
  // The log's lines after its opening line.
  std::vector<std::string> LogLines() const {
    std::ifstream in(root_ + "/Vorn.log", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(text.substr(at, end - at));
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  void File(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }

  // Runs what until it returns or the program ends: the exit status then.
  template <typename F>
  std::optional<int> Run(F what) {
    return test::ExitStatusOf(what);
  }

  // The events that are sends to the modem, without the "send " in front.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const std::string& e : host_->EventsStartingWith("send ")) out.push_back(e.substr(5));
    return out;
  }

  std::unique_ptr<LogTimesHost> host_;
  std::string root_;
  std::optional<test::FreshRun> run_;
};

}  // namespace testing_sessionsim
}  // namespace vorn
