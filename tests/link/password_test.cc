// The password through the real session on the simulated line: both sides
// prove it before anything is offered, and a side that cannot gets nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/session.h"
#include "linkpair.h"
#include "platform/processes.h"

namespace vorn {
namespace {

using linktest::MakeSendFile;
using linktest::RandomBytes;
using linktest::ReadFile;
using linktest::RunPair;
using linktest::WireSpec;

constexpr char kSecretA[] = "Kq3vX9pL2mZ8rT5wY1nB4cD7";
constexpr char kSecretB[] = "another-password-entirely";

struct SideSpec {
  std::string password;
  bool answering = false;
  int version = kProtocolVersion;
};

class PasswordTest : public linktest::TwoSidesTest {
 protected:
  void SetUp() override {
    TwoSidesTest::SetUp();
    log_path_ = dir_.path() + "/VORN.LOG";
    sim_.SetEnv(kLogPathVariable, log_path_);
  }
  SessionSettings Settings(const std::string& recv, const SideSpec& side) const {
    SessionSettings s;
    s.receive_dir = recv;
    s.password = side.password;
    s.answering = side.answering;
    s.protocol_version = side.version;
    return s;
  }
  // A (the caller) and B (the answering side), each with two files of its own to send.
  linktest::PairResult Run(const SideSpec& a, const SideSpec& b, std::string* record_ab = nullptr,
                           std::string* record_ba = nullptr) {
    std::vector<SendFile> to_b = {MakeSendFile(send_a_, "SECRET-A1.TXT", RandomBytes(3000, 1)),
                                  MakeSendFile(send_a_, "SECRET-A2.TXT", "")};
    std::vector<SendFile> to_a = {MakeSendFile(send_b_, "SECRET-B1.TXT", RandomBytes(5000, 2)),
                                  MakeSendFile(send_b_, "SECRET-B2.TXT", "x")};
    a_ = std::make_unique<LinkSession>(Settings(recv_a_, a), std::move(to_b), 0, &log_);
    b_ = std::make_unique<LinkSession>(Settings(recv_b_, b), std::move(to_a), 0, &log_);
    WireSpec ab, ba;
    ab.record = record_ab;
    ba.record = record_ba;
    return RunPair(a_.get(), b_.get(), ab, ba, -1, 600);
  }
  bool Empty(const std::string& dir) const { return std::filesystem::is_empty(dir); }
  std::string Log() const { return ReadFile(log_path_); }

  std::string log_path_;
};

TEST_F(PasswordTest, TheSamePasswordOnBothSidesCarriesTheFilesBothWays) {
  for (bool a_answers : {false, true}) {
    SCOPED_TRACE(a_answers ? "A answered" : "B answered");
    std::filesystem::remove_all(recv_a_);
    std::filesystem::remove_all(recv_b_);
    dir_.Sub("recv_a");
    dir_.Sub("recv_b");
    std::string ab, ba;
    auto r = Run({kSecretA, a_answers}, {kSecretA, !a_answers}, &ab, &ba);
    EXPECT_EQ(r.status_a, 0) << a_->FailureReason();
    EXPECT_EQ(r.status_b, 0) << b_->FailureReason();
    EXPECT_EQ(ReadFile(recv_b_ + "/SECRET-A1.TXT"), ReadFile(send_a_ + "/SECRET-A1.TXT"));
    EXPECT_EQ(ReadFile(recv_a_ + "/SECRET-B1.TXT"), ReadFile(send_b_ + "/SECRET-B1.TXT"));
    EXPECT_EQ(ReadFile(recv_a_ + "/SECRET-B2.TXT"), "x");
    // The password never crosses the line.
    EXPECT_EQ(ab.find(kSecretA), std::string::npos);
    EXPECT_EQ(ba.find(kSecretA), std::string::npos);
    EXPECT_EQ(Log().find("Refused"), std::string::npos);
  }
}

// Each way a session can lack the password: refused on both sides at once,
// exit status 3, nothing received, and no name of either side's in the log.
TEST_F(PasswordTest, ASideThatCannotProveThePasswordGetsNothingAndBothSidesSaySo) {
  const std::string far_unknown = kRefusedFarSide;
  const std::string refused_by = kRefusedByFarSide;
  struct Case {
    const char* what;
    SideSpec a, b;
    // What each side's line says; empty: that side cannot know (an older version).
    std::string line_a, line_b;
  };
  const std::vector<Case> cases = {
      {"the caller has a wrong password", {kSecretB}, {kSecretA, true}, refused_by, far_unknown},
      // The answering side cannot tell whose password is wrong: it refuses the caller.
      {"the answering side has a wrong password", {kSecretA}, {kSecretB, true}, refused_by, far_unknown},
      {"the caller has none", {""}, {kSecretA, true}, refused_by, far_unknown},
      {"the answering side has none", {kSecretA}, {"", true}, far_unknown, refused_by},
      {"both sides answered", {kSecretA, true}, {kSecretA, true}, far_unknown, far_unknown},
      {"the caller speaks version 5", {"", false, 5}, {kSecretA, true}, "", far_unknown},
      {"a side with a password speaks version 5", {kSecretA, false, 5}, {kSecretA, true}, far_unknown, far_unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log_path_);
    auto r = Run(c.a, c.b);
    for (auto [session, status, line] : {std::tuple{a_.get(), r.status_a, c.line_a},
                                         std::tuple{b_.get(), r.status_b, c.line_b}}) {
      if (line.empty()) {
        // An older side cannot be told; it is refused all the same, and the
        // hang-up that follows ends it at once in a real call.
        EXPECT_NE(status, 0);
        continue;
      }
      EXPECT_EQ(status, kExitRefused);
      EXPECT_EQ(session->FailureReason(), line);
      EXPECT_NE(Log().find(line + " at "), std::string::npos) << Log();
    }
    // Both ended at once, where the answering side could tell the other.
    if (!c.line_a.empty()) {
      EXPECT_LT(r.seconds, 5);
    }
    EXPECT_TRUE(Empty(recv_a_));
    EXPECT_TRUE(Empty(recv_b_));
    // Nothing crossed to be named: an older side (A here) names only its own files.
    EXPECT_EQ(Log().find("Receiv"), std::string::npos) << Log();
    EXPECT_EQ(Log().find(c.line_a.empty() ? "SECRET-B" : "SECRET-"), std::string::npos) << Log();
    if (!c.line_a.empty()) {
      EXPECT_EQ(Log().find("Session"), std::string::npos) << Log();
    }
  }
}

// The greeting and proof of one session, played to a new one as the far side
// would have written them, prove nothing: the new one's nonce is fresh.
TEST_F(PasswordTest, ARecordedSessionReplayedToANewOneIsRefused) {
  std::string ab;
  auto first = Run({kSecretA}, {kSecretA, true}, &ab);
  ASSERT_EQ(first.status_b, 0);

  std::filesystem::remove(log_path_);
  std::filesystem::remove_all(recv_a_);
  dir_.Sub("recv_a");
  LinkSession fresh(Settings(recv_a_, {kSecretA, true}), {MakeSendFile(send_b_, "SECRET-B3.TXT", "y")}, 0, &log_);
  int64_t now = 0;
  for (size_t at = 0; at < ab.size() && !fresh.Finished(); at += 64, now += 10000) {
    const size_t n = std::min<size_t>(64, ab.size() - at);
    fresh.Receive(reinterpret_cast<const uint8_t*>(ab.data() + at), n, now);
    while (!fresh.Finished() && !fresh.Produce(now).empty()) {
    }
  }
  EXPECT_TRUE(fresh.Finished());
  EXPECT_EQ(fresh.ExitStatus(), kExitRefused);
  EXPECT_EQ(fresh.FailureReason(), kRefusedFarSide);
  EXPECT_TRUE(Empty(recv_a_));
  EXPECT_EQ(Log().find("SECRET-"), std::string::npos) << Log();
}

}  // namespace
}  // namespace vorn
