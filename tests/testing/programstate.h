// What the tests that run the programs' own code share: a fresh run with
// every layer's part as a program starts, a temporary tree that a simulated
// host sees as drive C:, and running until the program ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "call/dialler.h"
#include "host/vornhost.h"
#include "platform/simhost.h"
#include "session/config.h"
#include "session/log.h"
#include "session/modem.h"
#include "session/runstate.h"
#include "session/statusscreen.h"
#include "session/transfer.h"

namespace vorn {
namespace test {

// A run of either program's code as it starts, current while it lives: it
// holds the part of every layer, both programs' own included. A test makes
// a new one for each case (std::optional::emplace) instead of resetting.
class FreshRun : public SessionRun {
 public:
  FreshRun() {
    UseHostState(&host);
    UseCallState(&call);
  }
  // A log a case left open is closed while its host is still there.
  ~FreshRun() {
    CloseLog();
    UseCallState(nullptr);
    UseHostState(nullptr);
  }

  HostState host;
  CallState call;
};

// The current run's settings, which a test writes as the start-up would.
inline Settings& RunSettings() { return TheSessionState().settings; }

// A new empty directory /tmp/vorn-<what>-XXXXXX; empty when none could be made.
inline std::string NewTempTree(const std::string& what) {
  std::string path = "/tmp/vorn-" + what + "-XXXXXX";
  return ::mkdtemp(path.data()) != nullptr ? path : "";
}

// Removes a tree and all in it; nothing when there is none.
inline void RemoveTree(const std::string& root) {
  if (root.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// The whole of a file; empty when it cannot be read.
inline std::string FileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The host sees root as drive C: and the program starts in it.
inline void UseAsDriveC(SimHost& host, const std::string& root) {
  host.SetEnv("VORN_DRIVE_C", root);
  host.SetWorkingDirectory(root);
}

// Runs what until it returns or the program ends: the exit status then,
// nothing when it returned.
template <typename F>
std::optional<int> ExitStatusOf(F what) {
  try {
    what();
  } catch (const SimHost::Exited& e) {
    return e.status;
  }
  return std::nullopt;
}

// The last column of the status line inside its box.
constexpr int kStatusEndCol = 75;

// A status line as the world saw it.
struct StatusShown {
  int64_t at_us;
  std::string text;  // row 5 from column 7, trailing blanks dropped
  bool date_shown;   // the date line stood on row 6 then
};

// The status line of each screen shown that counts (called in order, so it
// may keep track), each time it changed; with_date also each time the date
// line came or went. A row with a window's frame in it is no status line.
inline std::vector<StatusShown> StatusLinesShown(const SimHost& host,
                                                 const std::function<bool(const ScreenPage&)>& counts,
                                                 bool with_date = false) {
  std::vector<StatusShown> shown;
  host.ForEachScreenShown([&](int64_t at_us, const ScreenPage& page) {
    if (!counts(page)) return;
    std::string text = page.RowText(kStatusRow, kStatusCol, kStatusEndCol);
    text.erase(text.find_last_not_of(' ') + 1);
    for (char c : text)
      if (c < ' ' || c > '~') return;
    const bool date = page.RowText(kDateRow, kDateCol, kDateCol) != " ";
    if (shown.empty() || shown.back().text != text || (with_date && shown.back().date_shown != date))
      shown.push_back({at_us, text, date});
  });
  return shown;
}

}  // namespace test
}  // namespace vorn
