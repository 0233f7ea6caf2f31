// The real vornlink against a far side that lies: links planted in the
// receive directory, more data than offered, a flood of offers, and a file
// size limit on the receiver. The program runs on a pseudo-terminal; the far
// side is written by hand (hostilepeer.h).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "hostilepeer.h"
#include "link/names.h"
#include "linkpair.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using linktest::BlockMsg;
using linktest::EndMsg;
using linktest::Exists;
using linktest::HostilePeer;
using linktest::OfferMsg;
using linktest::OffersEndMsg;
using linktest::ReadFile;
using linktest::StartMsg;
using linktest::WriteFile;

constexpr int kAccept = 0, kResume = 1, kCannotCreate = 4;
constexpr int kResultOk = 0, kResultWriteFailed = 1, kResultCannotStore = 4;
constexpr int64_t kOldTime = 1234567890;

class HostilePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = dir_.Sub("IN");
    outside_ = dir_.Sub("OUTSIDE");
    secret_ = outside_ + "/SECRET";
    WriteFile(secret_, "not yours to read or write\n");
    SetTime(secret_, kOldTime);
  }
  std::unique_ptr<HostilePeer> Start(const std::vector<std::string>& flags, rlim_t file_limit = 0) {
    std::vector<std::string> args = {"-@", "-P2", "-UC:\\IN", "-S2048"};
    args.insert(args.end(), flags.begin(), flags.end());
    return std::make_unique<HostilePeer>(std::string(VORN_BIN_DIR) + "/vornlink", args,
                                         std::vector<std::string>{"VORN_DRIVE_C=" + dir_.path()},
                                         dir_.path() + "/console.txt", file_limit);
  }
  static void SetTime(const std::string& path, int64_t sec) {
    struct timespec t[2] = {{sec, 0}, {sec, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
  }
  static int64_t Mtime(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
  }
  // The outside file is exactly as it was, bytes and time.
  void ExpectSecretUntouched() {
    EXPECT_EQ(ReadFile(secret_), "not yours to read or write\n");
    EXPECT_EQ(Mtime(secret_), kOldTime);
  }
  std::string Console() { return ReadFile(dir_.path() + "/console.txt"); }

  linktest::TempDir dir_;
  std::string in_, outside_, secret_;
};

// Sends one whole file as an honest sender would after an answer.
void SendWhole(HostilePeer* peer, uint32_t id, const std::string& data, uint64_t offset = 0) {
  peer->Send(StartMsg(id, offset));
  for (size_t at = offset; at < data.size(); at += 2048) peer->Send(BlockMsg(data.substr(at, 2048)));
  peer->Send(EndMsg(id, false, data));
}

// Whatever is planted where the partial or the file goes, the program never
// reads, writes, times or renames through it: the file is received afresh
// under a partial of its own, or refused when its final name is taken.
TEST_F(HostilePeerTest, PlantedLinksInTheReceiveDirectoryAreNeverFollowed) {
  const std::string partial = in_ + "/" + PartialName("NAME.TXT");
  const std::string target = in_ + "/NAME.TXT";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::vector<std::string> flags;
    bool stored;  // NAME.TXT arrives (else it is refused: CANNOT CREATE)
  };
  const std::vector<Case> cases = {
      {"partial is a symbolic link out", [&] { fs::create_symlink(secret_, partial); }, {"-R", "-K"}, true},
      {"partial is a hard link to an outside file", [&] { fs::create_hard_link(secret_, partial); },
       {"-R", "-K"}, true},
      {"partial is a FIFO", [&] { ::mkfifo(partial.c_str(), 0600); }, {"-R"}, true},
      {"partial is a dangling link", [&] { fs::create_symlink(outside_ + "/NEW", partial); }, {"-R"}, true},
      {"final name is a symbolic link out, with -O", [&] { fs::create_symlink(secret_, target); }, {"-O"},
       false},
      {"final name is a dangling link", [&] { fs::create_symlink(outside_ + "/NEW", target); }, {}, false},
  };
  const std::string data = linktest::RandomBytes(5000, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(in_);
    fs::create_directories(in_);
    c.plant();
    const auto planted = fs::symlink_status(c.stored ? partial : target).type();
    auto peer = Start(c.flags);
    peer->Send(OfferMsg(0, data.size(), "NAME.TXT"));
    peer->Send(OffersEndMsg(1));
    ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('A', 0) != nullptr; }, 10));
    const int answer = peer->Find('A', 0)->code;
    if (c.stored) {
      // Not a resume: nothing about the file behind the link is told.
      EXPECT_EQ(answer, kAccept);
      EXPECT_TRUE(peer->Find('A', 0)->rest.empty());
      // A peer that starts at the outside file's length anyway gets no append.
      SendWhole(peer.get(), 0, data);
      ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('R', 0) != nullptr; }, 10));
      EXPECT_EQ(peer->Find('R', 0)->code, kResultOk);
      EXPECT_EQ(ReadFile(target), data);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
      EXPECT_EQ(Mtime(target), 1600000000);
      EXPECT_EQ(peer->Finish(15), 0);
    } else {
      EXPECT_EQ(answer, kCannotCreate);
      EXPECT_EQ(peer->Finish(15), 1);
    }
    ExpectSecretUntouched();
    // What was planted is left as it was.
    EXPECT_EQ(fs::symlink_status(c.stored ? partial : target).type(), planted);
    EXPECT_FALSE(Exists(outside_ + "/NEW"));
  }
}

// The planted partial that holds the outside file's length: a resume offered
// anyway (by an older receiver) would have appended there; a start at that
// offset is taken as a fresh file from the beginning.
TEST_F(HostilePeerTest, AStartAtAnOffsetThatWasNotOfferedWritesNothingOutside) {
  fs::create_symlink(secret_, in_ + "/" + PartialName("NAME.TXT"));
  auto peer = Start({"-R", "-K"});
  const std::string data = "x";
  peer->Send(OfferMsg(0, 100, "NAME.TXT"));
  peer->Send(OffersEndMsg(1));
  peer->Send(StartMsg(0, fs::file_size(secret_)));
  peer->Send(BlockMsg(std::string(10, 'y')));
  peer->Send(EndMsg(0, false, std::string(37, 'y')));
  ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('R', 0) != nullptr; }, 10));
  EXPECT_NE(peer->Find('R', 0)->code, kResultOk);
  EXPECT_FALSE(Exists(in_ + "/NAME.TXT"));
  EXPECT_EQ(peer->Finish(15), 1);
  ExpectSecretUntouched();
}

// A link planted at the final name while the file comes: the finished file
// does not land on it, with -O or without.
TEST_F(HostilePeerTest, ALinkPlantedAtTheNameMeanwhileIsNotReplacedOrFollowed) {
  const std::string target = in_ + "/NAME.TXT";
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "-O" : "no -O");
    fs::remove_all(in_);
    fs::create_directories(in_);
    auto peer = Start(overwrite ? std::vector<std::string>{"-O"} : std::vector<std::string>{});
    peer->Send(OfferMsg(0, 3, "NAME.TXT"));
    peer->Send(OffersEndMsg(1));
    ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('A', 0) != nullptr; }, 10));
    EXPECT_EQ(peer->Find('A', 0)->code, kAccept);
    fs::create_symlink(secret_, target);
    SendWhole(peer.get(), 0, "abc");
    ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('R', 0) != nullptr; }, 10));
    EXPECT_EQ(peer->Find('R', 0)->code, kResultCannotStore);
    EXPECT_EQ(peer->Finish(15), 1);
    EXPECT_TRUE(fs::is_symlink(target));
    ExpectSecretUntouched();
  }
}

// A genuine partial of ours is still resumed.
TEST_F(HostilePeerTest, AnOwnPartialIsStillResumed) {
  const std::string data = linktest::RandomBytes(6000, 4);
  WriteFile(in_ + "/" + PartialName("NAME.TXT"), data.substr(0, 2500));
  auto peer = Start({"-R", "-K"});
  peer->Send(OfferMsg(0, data.size(), "NAME.TXT"));
  peer->Send(OffersEndMsg(1));
  ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('A', 0) != nullptr; }, 10));
  EXPECT_EQ(peer->Find('A', 0)->code, kResume);
  SendWhole(peer.get(), 0, data, 2500);
  ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('R', 0) != nullptr; }, 10));
  EXPECT_EQ(peer->Find('R', 0)->code, kResultOk);
  EXPECT_EQ(ReadFile(in_ + "/NAME.TXT"), data);
  EXPECT_EQ(peer->Finish(15), 0);
}

// The partial changes between the answer that offered to resume it and the
// sender's START (another program at it, or the user): going on from the
// offset would make a file of bytes that were never sent. The file fails,
// the partial is left as it now is, and no file is made of it.
TEST_F(HostilePeerTest, APartialThatChangedAfterTheAnswerIsNotResumed) {
  const std::string data = linktest::RandomBytes(6000, 4);
  const std::string partial = in_ + "/" + PartialName("NAME.TXT");
  const std::string kept = data.substr(0, 2500);
  std::string flipped = kept;
  flipped[100] ^= 0x01;
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string now_holds;
  };
  const std::vector<Case> cases = {
      {"grown", [&] { std::ofstream(partial, std::ios::app | std::ios::binary) << "more"; }, kept + "more"},
      {"cut short", [&] { fs::resize_file(partial, 1000); }, kept.substr(0, 1000)},
      {"replaced by another file as long", [&] { fs::remove(partial); WriteFile(partial, flipped); }, flipped},
      {"a byte rewritten in place", [&] {
         std::fstream f(partial, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(100);
         f.put(flipped[100]);
       }, flipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(in_);
    fs::create_directories(in_);
    WriteFile(partial, kept);
    auto peer = Start({"-R", "-K"});
    peer->Send(OfferMsg(0, data.size(), "NAME.TXT"));
    peer->Send(OffersEndMsg(1));
    ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('A', 0) != nullptr; }, 10));
    ASSERT_EQ(peer->Find('A', 0)->code, kResume);
    c.change();
    SendWhole(peer.get(), 0, data, kept.size());
    ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('R', 0) != nullptr; }, 10));
    EXPECT_EQ(peer->Find('R', 0)->code, kResultCannotStore);
    EXPECT_EQ(peer->Finish(15), 1);
    EXPECT_FALSE(Exists(in_ + "/NAME.TXT"));
    EXPECT_TRUE(ReadFile(partial) == c.now_holds);
  }
}

// Ten bytes offered, megabytes sent: the file stops at its size and fails;
// the next file still arrives.
TEST_F(HostilePeerTest, MoreDataThanOfferedIsNotWrittenAndTheFileFails) {
  auto peer = Start({"-K"});
  peer->Send(OfferMsg(0, 10, "SMALL.TXT"));
  peer->Send(OfferMsg(1, 5, "NEXT.TXT"));
  peer->Send(OffersEndMsg(2));
  const std::string flood = linktest::RandomBytes(3 << 20, 5);
  peer->Send(StartMsg(0, 0));
  peer->Send(BlockMsg(flood.substr(0, 4)));  // within the size: kept
  for (size_t at = 4; at < flood.size(); at += 2048) peer->Send(BlockMsg(flood.substr(at, 2048)));
  ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('R', 0) != nullptr; }, 30));
  EXPECT_NE(peer->Find('X', 0), nullptr);  // STOP
  EXPECT_EQ(peer->Find('R', 0)->code, kResultCannotStore);
  ASSERT_TRUE(peer->RunUntil([&] { return peer->AllTaken(); }, 30));
  peer->Send(EndMsg(0, true, flood));
  SendWhole(peer.get(), 1, "hello");
  ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('R', 1) != nullptr; }, 10));
  EXPECT_EQ(peer->Find('R', 1)->code, kResultOk);
  EXPECT_EQ(peer->Finish(15), 1);
  EXPECT_FALSE(Exists(in_ + "/SMALL.TXT"));
  // With -K the partial stays, never longer than offered.
  const std::string partial = in_ + "/" + PartialName("SMALL.TXT");
  ASSERT_TRUE(Exists(partial));
  EXPECT_EQ(ReadFile(partial), flood.substr(0, 4));
  EXPECT_EQ(ReadFile(in_ + "/NEXT.TXT"), "hello");
}

// Peak resident memory of a running process, in KB.
int64_t PeakResidentKb(pid_t pid) {
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::stoll(status.substr(at + 6));
}

// A batch holds at most 100 000 offers: the rest are refused, and memory
// stays bounded.
TEST_F(HostilePeerTest, OffersPastTheLimitAreRefused) {
  constexpr uint32_t kLimit = 100000, kOffered = kLimit + 50;
  auto peer = Start({});
  for (uint32_t id = 0; id < kOffered; ++id) peer->Send(OfferMsg(id, 1, "F" + std::to_string(id)));
  peer->Send(OffersEndMsg(kOffered));
  ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('A', kOffered - 1) != nullptr; }, 120));
  EXPECT_EQ(peer->Find('A', kLimit - 1)->code, kAccept);
  for (uint32_t id : {kLimit, kLimit + 1, kOffered - 1}) EXPECT_EQ(peer->Find('A', id)->code, 3) << id;
  const int64_t peak_kb = PeakResidentKb(peer->pid());
  EXPECT_GT(peak_kb, 0);
  EXPECT_LT(peak_kb, 96 * 1024);
  std::printf("peak resident memory with %u offers: %lld KB\n", kOffered, static_cast<long long>(peak_kb));
  ::kill(peer->pid(), SIGTERM);
  EXPECT_EQ(peer->Finish(15), 1);
}

// Under a file size limit the write fails as on a full disk: WRITE FAILED,
// no partial without -K, and the session goes on with the next file.
TEST_F(HostilePeerTest, AFileSizeLimitFailsTheFileAndTheSessionGoesOn) {
  auto peer = Start({}, 100000);
  const std::string big = linktest::RandomBytes(300000, 6);
  peer->Send(OfferMsg(0, big.size(), "BIG.BIN"));
  peer->Send(OfferMsg(1, 5, "SMALL.TXT"));
  peer->Send(OffersEndMsg(2));
  peer->Send(StartMsg(0, 0));
  for (size_t at = 0; at < big.size(); at += 2048) peer->Send(BlockMsg(big.substr(at, 2048)));
  ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('R', 0) != nullptr; }, 30));
  EXPECT_EQ(peer->Find('R', 0)->code, kResultWriteFailed);
  EXPECT_NE(peer->Find('X', 0), nullptr);
  ASSERT_TRUE(peer->RunUntil([&] { return peer->AllTaken(); }, 30));
  peer->Send(EndMsg(0, true, big));
  SendWhole(peer.get(), 1, "small");
  ASSERT_TRUE(peer->RunUntil([&] { return peer->Find('R', 1) != nullptr; }, 10));
  EXPECT_EQ(peer->Find('R', 1)->code, kResultOk);
  EXPECT_EQ(peer->Finish(15), 1);  // not killed by SIGXFSZ (128 + 25)
  EXPECT_FALSE(Exists(in_ + "/BIG.BIN"));
  EXPECT_FALSE(Exists(in_ + "/" + PartialName("BIG.BIN")));
  EXPECT_EQ(ReadFile(in_ + "/SMALL.TXT"), "small");
  EXPECT_NE(Console().find("write failed"), std::string::npos);
}

}  // namespace
}  // namespace vorn
