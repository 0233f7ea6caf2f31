// What the screen-level tests share: a test base on the simulated host with
// a fresh run of the program, and the page fixtures, an
// expected 80 x 25 page written by hand.
//
// A page fixture holds 25 lines of 80 characters (code page 437 shown as
// UTF-8; '?' matches any character), an empty line, 25 lines of 80 attribute
// letters, and then the legend: one line per letter, "Y=30 what it is".
// Lines starting with '#' after the legend are comments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/simhost.h"
#include "platform/terminal.h"
#include "session/log.h"
#include "session/program.h"
#include "session/statusscreen.h"
#include "testing/programstate.h"
#include "util/timing.h"

namespace vorn {

class SimScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHost(&sim);
    SetCurrentProgram(Program::kHost);
  }

  // The character and attribute of screen cell (row, col), 1-based.
  uint8_t Char(int row, int col) { return sim.console->Screen()[((row - 1) * kScreenCols + col - 1) * 2]; }
  uint8_t Attr(int row, int col) { return sim.AttrAt(row, col); }

  SimHost sim;
  std::optional<test::FreshRun> run_{std::in_place};
};

// A cell of a page copy (a SimHost snapshot).
inline uint8_t SnapChar(const std::string& page, int row, int col) {
  return static_cast<uint8_t>(page[static_cast<size_t>(((row - 1) * kScreenCols + col - 1) * 2)]);
}
inline uint8_t SnapAttr(const std::string& page, int row, int col) {
  return static_cast<uint8_t>(page[static_cast<size_t>(((row - 1) * kScreenCols + col - 1) * 2 + 1)]);
}
inline std::string SnapRow(const std::string& page, int row, int from, int to) {
  std::string out;
  for (int col = from; col <= to; ++col) out += static_cast<char>(SnapChar(page, row, col));
  return out;
}

// Runs a program's main on the simulated host until it ends; its exit status.
inline int RunToExit(int (*program_main)()) {
  try {
    return program_main();
  } catch (const SimHost::Exited& e) {
    return e.status;
  }
}

// One expected page.
struct ExpectedPage {
  std::vector<int> chars;  // code page 437, -1 for any
  std::vector<int> attrs;
};

// The code points of a UTF-8 text.
inline std::vector<char32_t> DecodeUtf8(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t u = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < s.size(); ++k) u = (u << 6) | (s[i + k] & 0x3F);
    out.push_back(u);
    i += extra + 1;
  }
  return out;
}

// Reads a page fixture; false with a reason when it is malformed.
inline bool LoadPageFixture(const std::string& path, ExpectedPage* page, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const size_t kAttrStart = kScreenRows + 1;
  if (lines.size() < kAttrStart + kScreenRows || !lines[kScreenRows].empty()) {
    *error = path + ": want 25 character lines, an empty line, 25 attribute lines";
    return false;
  }
  std::map<char, int> legend;
  for (size_t i = kAttrStart + kScreenRows; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty() || l[0] == '#') continue;
    if (l.size() < 3 || l[1] != '=') {
      *error = path + ": bad legend line: " + l;
      return false;
    }
    legend[l[0]] = std::stoi(l.substr(2));
  }
  page->chars.clear();
  page->attrs.clear();
  for (int row = 0; row < kScreenRows; ++row) {
    const std::vector<char32_t> cells = DecodeUtf8(lines[row]);
    const std::string& attrs = lines[kAttrStart + row];
    if (cells.size() != kScreenCols || attrs.size() != kScreenCols) {
      *error = path + ": row " + std::to_string(row + 1) + " is not 80 cells wide";
      return false;
    }
    for (int col = 0; col < kScreenCols; ++col) {
      const int code = cells[col] == U'?' ? -1 : UnicodeToCp437(cells[col]);
      if (cells[col] != U'?' && code < 0) {
        *error = path + ": row " + std::to_string(row + 1) + " has a character outside code page 437";
        return false;
      }
      auto it = legend.find(attrs[col]);
      if (it == legend.end()) {
        *error = path + ": attribute letter '" + attrs[col] + "' is not in the legend";
        return false;
      }
      page->chars.push_back(code);
      page->attrs.push_back(it->second);
    }
  }
  return true;
}

// Every cell of page that differs from the fixture, as "row r col c: ...".
inline std::vector<std::string> PageDifferences(const uint8_t* page, const ExpectedPage& want) {
  std::vector<std::string> out;
  for (int i = 0; i < kScreenRows * kScreenCols; ++i) {
    const int ch = page[i * 2], attr = page[i * 2 + 1];
    const bool char_ok = want.chars[i] < 0 || want.chars[i] == ch;
    if (char_ok && want.attrs[i] == attr) continue;
    std::ostringstream d;
    d << "row " << i / kScreenCols + 1 << " col " << i % kScreenCols + 1 << ": char " << ch
      << " want " << want.chars[i] << ", attr " << attr << " want " << want.attrs[i];
    out.push_back(d.str());
  }
  return out;
}

// Compares a page with the fixture at tests/<relative_path>; lists at most a
// few differing cells so that a shifted row does not drown the report.
inline ::testing::AssertionResult PageMatchesFixture(const uint8_t* page,
                                                     const std::string& relative_path) {
  ExpectedPage want;
  std::string error;
  if (!LoadPageFixture(std::string(VORN_SOURCE_DIR) + "/tests/" + relative_path, &want, &error))
    return ::testing::AssertionFailure() << error;
  const std::vector<std::string> diffs = PageDifferences(page, want);
  if (diffs.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << diffs.size() << " cells differ from " << relative_path << ":";
  for (size_t i = 0; i < diffs.size() && i < 12; ++i) failure << "\n  " << diffs[i];
  return failure;
}

}  // namespace vorn
