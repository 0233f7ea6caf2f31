// The transfer engine end to end: two sessions on a simulated line.
#include "link/session.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "hostilepeer.h"
#include "link/channel.h"
#include "link/frame.h"
#include "link/names.h"
#include "linkpair.h"
#include "platform/simhost.h"

namespace vorn {
namespace {

using linktest::Exists;
using linktest::MakeSendFile;
using linktest::RandomBytes;
using linktest::ReadFile;
using linktest::RunPair;
using linktest::WireSpec;

// What a far side that has our greeting writes: its own, then messages,
// each in a data frame of its own.
std::string FarSideLine(const std::vector<std::string>& messages) {
  std::string hello = "H";
  hello.push_back(kProtocolVersion);
  hello.push_back(1);  // has our greeting
  PutU16(&hello, 2048);
  std::string line;
  EncodeFrame(hello, true, true, &line);
  ReliableSender far(0);
  for (const std::string& m : messages) EncodeFrame(far.Send(m, 0), true, false, &line);
  return line;
}

void Feed(LinkSession* s, const std::string& line) {
  s->Receive(reinterpret_cast<const uint8_t*>(line.data()), line.size(), 1000);
}

class LinkSessionTest : public linktest::TwoSidesTest {
 protected:
  SessionSettings Settings(const std::string& recv) const {
    SessionSettings s = base_;
    s.receive_dir = recv;
    return s;
  }
  // A sends files_a to B, B sends files_b to A, at once.
  linktest::PairResult Run(std::vector<SendFile> files_a, std::vector<SendFile> files_b,
                           const WireSpec& wire = WireSpec{}, double cut_at_us = -1) {
    a_ = std::make_unique<LinkSession>(Settings(recv_a_), std::move(files_a), 0, &log_);
    b_ = std::make_unique<LinkSession>(Settings(recv_b_), std::move(files_b), 0, &log_);
    WireSpec back = wire;
    back.seed = wire.seed * 7919 + 1;
    back.record = nullptr;  // a recording is of A to B
    return RunPair(a_.get(), b_.get(), wire, back, cut_at_us);
  }

  // B's receive directory empty again, and a partial kept on a failure or not.
  void FreshReceiveDirB(bool keep_partial) {
    std::filesystem::remove_all(recv_b_);
    std::filesystem::create_directories(recv_b_);
    base_.keep_partial = keep_partial;
  }
  // Run with writes past limit bytes of a file failing, as on a full disk
  // (a file-size limit on this process).
  linktest::PairResult RunWithFileSizeLimit(rlim_t limit, std::vector<SendFile> files_a,
                                            std::vector<SendFile> files_b, const WireSpec& wire = WireSpec{}) {
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = Run(std::move(files_a), std::move(files_b), wire);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    return r;
  }

  SessionSettings base_;
};

TEST_F(LinkSessionTest, FilesGoBothWaysAtOnceAndArriveIdentical) {
  // Sizes around the block: empty, one byte, exactly one block, one more, many blocks.
  const std::vector<size_t> sizes = {0, 1, 2048, 2049, 100000};
  std::vector<SendFile> to_b, to_a;
  for (size_t i = 0; i < sizes.size(); ++i) {
    to_b.push_back(MakeSendFile(send_a_, "A" + std::to_string(i) + ".DAT", RandomBytes(sizes[i], i)));
    to_a.push_back(MakeSendFile(send_b_, "B" + std::to_string(i) + ".DAT", RandomBytes(sizes[i], 50 + i)));
  }
  auto r = Run(to_b, to_a);
  EXPECT_EQ(r.status_a, 0) << a_->FailureReason();
  EXPECT_EQ(r.status_b, 0) << b_->FailureReason();
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string a = "A" + std::to_string(i) + ".DAT", b = "B" + std::to_string(i) + ".DAT";
    EXPECT_EQ(ReadFile(recv_b_ + "/" + a), ReadFile(send_a_ + "/" + a)) << a;
    EXPECT_EQ(ReadFile(recv_a_ + "/" + b), ReadFile(send_b_ + "/" + b)) << b;
    EXPECT_FALSE(Exists(recv_b_ + "/" + PartialName(a)));
  }
  // The sender's modification time comes along.
  EXPECT_EQ(std::filesystem::last_write_time(recv_b_ + "/A4.DAT").time_since_epoch().count() != 0, true);
  FileInfo info;
  ASSERT_EQ(TheFiles().Stat(recv_b_ + "/A4.DAT", &info), 0);
  EXPECT_EQ(info.mtime_sec, 1700000000);
  EXPECT_EQ(a_->Sending().payload_bytes, 2048 + 2049 + 100000 + 1);
}

// No real file is 2^63 bytes or more: such an offer is refused, with the
// size as offered, never taken (or logged) as a negative size.
TEST_F(LinkSessionTest, AnOfferOfTwoToTheSixtyThirdBytesOrMoreIsRefused) {
  LinkSession s(Settings(recv_b_), {}, 0);
  Feed(&s, FarSideLine({linktest::OfferMsg(0, uint64_t{1} << 63, "HUGE"), linktest::OfferMsg(1, UINT64_MAX, "HUGER"),
                        linktest::OfferMsg(2, INT64_MAX, "LARGEST")}));
  ASSERT_EQ(s.Reports().size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(s.Reports()[i].outcome, Outcome::kRefused);
    EXPECT_EQ(s.Reports()[i].size, 0);
  }
  EXPECT_NE(s.Reports()[0].note.find("9223372036854775808 bytes"), std::string::npos) << s.Reports()[0].note;
  EXPECT_NE(s.Reports()[1].note.find("18446744073709551615 bytes"), std::string::npos) << s.Reports()[1].note;
  EXPECT_EQ(s.Reports()[2].outcome, Outcome::kPending) << "the largest size there can be is taken";
}

TEST_F(LinkSessionTest, NothingToSendEitherWayEndsAtOnceWithSuccess) {
  auto r = Run({}, {});
  EXPECT_EQ(r.status_a, 0);
  EXPECT_EQ(r.status_b, 0);
  EXPECT_LT(r.seconds, 2);
}

TEST_F(LinkSessionTest, AHundredSmallFiles) {
  std::vector<SendFile> files;
  for (int i = 0; i < 100; ++i)
    files.push_back(MakeSendFile(send_a_, "F" + std::to_string(i), RandomBytes(static_cast<size_t>(i * 37), i)));
  auto r = Run(files, {});
  ASSERT_EQ(r.status_a, 0);
  ASSERT_EQ(r.status_b, 0);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(ReadFile(recv_b_ + "/F" + std::to_string(i)), RandomBytes(static_cast<size_t>(i * 37), i));
}

// Files of a few KB both ways on a 115200 bps line: version 3 packs the
// session's small messages into compounds, and the line carries fewer bytes
// for each file than between two version 2 sides.
TEST_F(LinkSessionTest, SmallFilesBothWaysTakeFewerLineBytesInVersionThree) {
  constexpr int kFiles = 150;
  WireSpec line;
  line.bytes_per_second = 11520;
  line.buffer = 4096;
  double bytes_per_file[2] = {0, 0};
  for (int version : {2, 3}) {
    SCOPED_TRACE("version " + std::to_string(version));
    for (const std::string& d : {recv_a_, recv_b_}) {
      std::filesystem::remove_all(d);
      std::filesystem::create_directories(d);
    }
    base_.protocol_version = version;
    std::vector<SendFile> to_b, to_a;
    for (int i = 0; i < kFiles; ++i) {
      const auto size = static_cast<size_t>(1024 + (i * 1237) % 3072);
      to_b.push_back(MakeSendFile(send_a_, "A" + std::to_string(i), RandomBytes(size, i)));
      to_a.push_back(MakeSendFile(send_b_, "B" + std::to_string(i), RandomBytes(size, 1000 + i)));
    }
    auto r = Run(to_b, to_a, line);
    ASSERT_EQ(r.status_a, 0) << a_->FailureReason();
    ASSERT_EQ(r.status_b, 0) << b_->FailureReason();
    for (int i = 0; i < kFiles; ++i) {
      const auto size = static_cast<size_t>(1024 + (i * 1237) % 3072);
      EXPECT_TRUE(ReadFile(recv_b_ + "/A" + std::to_string(i)) == RandomBytes(size, i)) << i;
      EXPECT_TRUE(ReadFile(recv_a_ + "/B" + std::to_string(i)) == RandomBytes(size, 1000 + i)) << i;
    }
    EXPECT_EQ(a_->Version(), version);
    EXPECT_EQ(a_->BadMessages() + b_->BadMessages(), 0);
    const int64_t line_bytes = a_->Sending().line_bytes + b_->Sending().line_bytes;
    const int64_t payload = a_->Sending().payload_bytes + b_->Sending().payload_bytes;
    bytes_per_file[version - 2] = static_cast<double>(line_bytes - payload) / (2 * kFiles);
  }
  // Five messages a file, each without a frame of its own: 188 bytes a file
  // less its payload in version 2 here, 155 in version 3.
  EXPECT_LT(bytes_per_file[1], bytes_per_file[0] - 25) << bytes_per_file[0] << " " << bytes_per_file[1];
}

// On a noisy line compounds are lost, named missing and sent again (in
// pieces when they are longer than the block has become): every file arrives.
TEST_F(LinkSessionTest, SmallFilesBothWaysOnANoisyLineInVersionThree) {
  base_.protocol_version = 3;
  WireSpec noisy;
  noisy.bytes_per_second = 11520;
  noisy.bit_error_rate = 1e-4;
  noisy.drop_rate = 1e-4;
  noisy.seed = 5;
  std::vector<SendFile> to_b, to_a;
  for (int i = 0; i < 60; ++i) {
    to_b.push_back(MakeSendFile(send_a_, "A" + std::to_string(i), RandomBytes(1024 + 51 * i, i)));
    to_a.push_back(MakeSendFile(send_b_, "B" + std::to_string(i), RandomBytes(1024 + 47 * i, 100 + i)));
  }
  auto r = Run(to_b, to_a, noisy);
  ASSERT_EQ(r.status_a, 0) << a_->FailureReason();
  ASSERT_EQ(r.status_b, 0) << b_->FailureReason();
  for (int i = 0; i < 60; ++i) {
    EXPECT_TRUE(ReadFile(recv_b_ + "/A" + std::to_string(i)) == RandomBytes(1024 + 51 * i, i)) << i;
    EXPECT_TRUE(ReadFile(recv_a_ + "/B" + std::to_string(i)) == RandomBytes(1024 + 47 * i, 100 + i)) << i;
  }
  EXPECT_EQ(a_->Version(), 3);
  EXPECT_GT(a_->Sending().errors + b_->Sending().errors, 0);
  EXPECT_GT(a_->SplitResends() + b_->SplitResends(), 0);
  EXPECT_EQ(a_->BadMessages() + b_->BadMessages(), 0);
}

// A version 3 side speaks singly to an older peer (which takes a compound for
// a message it does not know), whichever side is the older: no compound goes
// either way, every offer, answer and start, end and result of a file goes
// alone, and every file gets there.
TEST_F(LinkSessionTest, AnOlderPeerGetsEveryFileInSingleMessages) {
  for (int older : {1, 2}) {
    for (bool a_is_older : {true, false}) {
      SCOPED_TRACE("version " + std::to_string(older) + (a_is_older ? " on A" : " on B"));
      for (const std::string& d : {recv_a_, recv_b_}) {
        std::filesystem::remove_all(d);
        std::filesystem::create_directories(d);
      }
      SessionSettings sa = Settings(recv_a_), sb = Settings(recv_b_);
      (a_is_older ? sa : sb).protocol_version = older;
      std::vector<SendFile> to_b, to_a;
      for (int i = 0; i < 40; ++i) {
        to_b.push_back(MakeSendFile(send_a_, "A" + std::to_string(i), RandomBytes(100 + 97 * i, i)));
        to_a.push_back(MakeSendFile(send_b_, "B" + std::to_string(i), RandomBytes(50 + 89 * i, 500 + i)));
      }
      LinkSession a(sa, to_b, 0), b(sb, to_a, 0);
      std::string line_ab, line_ba;
      WireSpec ab;
      ab.bytes_per_second = 11520;
      WireSpec ba = ab;
      ab.record = &line_ab;
      ba.record = &line_ba;
      auto r = RunPair(&a, &b, ab, ba);
      ASSERT_EQ(r.status_a, 0) << a.FailureReason();
      ASSERT_EQ(r.status_b, 0) << b.FailureReason();
      for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(ReadFile(recv_b_ + "/A" + std::to_string(i)) == RandomBytes(100 + 97 * i, i)) << i;
        EXPECT_TRUE(ReadFile(recv_a_ + "/B" + std::to_string(i)) == RandomBytes(50 + 89 * i, 500 + i)) << i;
      }
      EXPECT_EQ(a.Version(), older);
      EXPECT_EQ(b.Version(), older);
      for (const std::string* line : {&line_ab, &line_ba}) {
        std::map<char, int> messages = linktest::MessageTypes(*line);
        EXPECT_EQ(messages['C'], 0);
        for (char type : {'O', 'A', 'S', 'E', 'R'}) EXPECT_GE(messages[type], 40) << type;
      }
    }
  }
}

// Each part of a compound is taken as if it had come alone, up to a part
// with a bad length: what came before it stands, nothing after it is read,
// it is counted, and the session goes on.
TEST_F(LinkSessionTest, ACompoundWithABrokenPartKeepsWhatCameBeforeIt) {
  auto part = [](const std::string& m) { return std::string(1, static_cast<char>(m.size())) + m; };
  const std::string first = part(linktest::OfferMsg(0, 10, "FIRST.TXT"));
  const std::string second = linktest::OfferMsg(1, 10, "SECOND.TXT");
  struct Case {
    const char* what;
    std::string compound;
    size_t offers_read;
  };
  const Case cases[] = {
      {"no broken part", "C" + first + part(second), 2},
      {"a part of no bytes", "C" + first + std::string(1, '\0') + part(second), 1},
      {"a part longer than what is left", "C" + first + static_cast<char>(second.size() + 1) + second, 1},
      {"a two-byte length cut off", "C" + first + "\x85", 1},
      {"a compound inside a compound", "C" + first + part("C" + part(second)), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkSession s(Settings(recv_b_), {}, 0);
    Feed(&s, FarSideLine({c.compound, linktest::OfferMsg(2, 10, "NEXT.TXT")}));
    ASSERT_EQ(s.Reports().size(), c.offers_read + 1);
    EXPECT_EQ(s.Reports()[0].name, "FIRST.TXT");
    if (c.offers_read == 2) {
      EXPECT_EQ(s.Reports()[1].name, "SECOND.TXT");
    }
    EXPECT_EQ(s.Reports().back().name, "NEXT.TXT");  // the message after the compound
    EXPECT_EQ(s.BadMessages(), c.offers_read == 2 ? 0 : 1);
  }
}

// The frames a session writes from now until at: their decoder, which has read them all.
void ReadAllWritten(LinkSession* s, int64_t now, int64_t at, FrameDecoder* d, std::vector<std::string>* frames) {
  for (; now <= at; now += 100000) {
    s->CheckTime(now);
    for (std::string out = s->Produce(now); !out.empty(); out = s->Produce(now))
      d->Feed(reinterpret_cast<const uint8_t*>(out.data()), out.size(), frames);
  }
}

// Until the far side says what it sees, a side takes the line to damage its
// own bytes as it damages the far side's: its frames go with parity, and
// plain again once the far side says the line brings them clean.
TEST_F(LinkSessionTest, ParityIsGuessedFromTheDamageHeardUntilTheFarSideTells) {
  LinkSession s(Settings(recv_b_), {MakeSendFile(send_b_, "B.TXT", RandomBytes(1000, 3))}, 0);
  std::string line = FarSideLine({linktest::OfferMsg(0, 10, "A.TXT")});
  for (int i = 0; i < 20; ++i) line += std::string(40, 'x') + "\x7e";  // frames noise spoiled
  Feed(&s, line);
  FrameDecoder guessed(true);
  std::vector<std::string> frames;
  ReadAllWritten(&s, 1000, 1000, &guessed, &frames);
  EXPECT_GT(guessed.FecFrames(), 0);

  std::string told = "k";
  PutU16(&told, 0);
  told.push_back(0x40);  // the noise follows: none
  told.push_back(0);
  std::string ack;
  EncodeFrame(told, true, true, &ack);
  s.Receive(reinterpret_cast<const uint8_t*>(ack.data()), ack.size(), 2000);
  FrameDecoder plain(true);
  frames.clear();
  ReadAllWritten(&s, 2000, 10000000, &plain, &frames);
  EXPECT_FALSE(frames.empty()) << "what was not acknowledged went again";
  EXPECT_EQ(plain.FecFrames(), 0);
}

TEST_F(LinkSessionTest, TwentyMegabytes) {
  const std::string data = RandomBytes(20 * 1024 * 1024, 99);
  auto r = Run({MakeSendFile(send_a_, "BIG.BIN", data)}, {});
  ASSERT_EQ(r.status_a, 0) << a_->FailureReason() << " at " << r.seconds;
  ASSERT_EQ(r.status_b, 0) << b_->FailureReason();
  EXPECT_TRUE(ReadFile(recv_b_ + "/BIG.BIN") == data);
}

TEST_F(LinkSessionTest, EveryBlockSizeWindowAndHandshakeCombination) {
  struct Case {
    int block;
    int window;
    bool xon_a, xon_b;
  };
  const Case cases[] = {{512, 0, true, true},  {1024, 1, true, true},  {2048, 4, false, false},
                        {4096, 0, false, true}, {4096, 16, true, false}};
  // Data full of the bytes that need escaping.
  std::string data;
  for (int i = 0; i < 30000; ++i) data += "\x11\x13\x7e\x7d\x91"[i % 5];
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("block " + std::to_string(c.block) + " window " + std::to_string(c.window));
    const std::string name = "C" + std::to_string(n++);
    SessionSettings sa = Settings(recv_a_), sb = Settings(recv_b_);
    sa.max_block = sb.max_block = c.block;
    sa.window = sb.window = c.window;
    sa.xon_xoff = c.xon_a;
    sb.xon_xoff = c.xon_b;
    LinkSession a(sa, {MakeSendFile(send_a_, name, data)}, 0);
    LinkSession b(sb, {MakeSendFile(send_b_, name + "B", data + "x")}, 0);
    WireSpec noisy;
    noisy.bit_error_rate = 1e-5;
    noisy.seed = static_cast<uint64_t>(n);
    auto r = RunPair(&a, &b, noisy, noisy);
    EXPECT_EQ(r.status_a, 0);
    EXPECT_EQ(r.status_b, 0);
    EXPECT_EQ(ReadFile(recv_b_ + "/" + name), data);
    EXPECT_EQ(ReadFile(recv_a_ + "/" + name + "B"), data + "x");
  }
}

TEST_F(LinkSessionTest, ExistingFileIsSkippedWithoutOverwriteAndReplacedWithIt) {
  linktest::WriteFile(recv_b_ + "/SAME.TXT", "old");
  auto r = Run({MakeSendFile(send_a_, "SAME.TXT", "new contents")}, {});
  EXPECT_EQ(r.status_a, 0);  // skipped by rule is no failure
  EXPECT_EQ(ReadFile(recv_b_ + "/SAME.TXT"), "old");
  ASSERT_EQ(a_->Reports().size(), 1u);
  EXPECT_EQ(a_->Reports()[0].outcome, Outcome::kSkipped);
  EXPECT_EQ(b_->Reports()[0].outcome, Outcome::kSkipped);

  base_.overwrite = true;
  r = Run({MakeSendFile(send_a_, "SAME.TXT", "new contents")}, {});
  EXPECT_EQ(r.status_b, 0);
  EXPECT_EQ(ReadFile(recv_b_ + "/SAME.TXT"), "new contents");
}

TEST_F(LinkSessionTest, CutOffMidFileKeepsThePartialWithKAndResumesWithR) {
  const std::string data = RandomBytes(400000, 5);
  WireSpec paced;
  paced.bytes_per_second = 11520;
  base_.keep_partial = true;
  // About 10 seconds in, far from the end.
  auto r = Run({MakeSendFile(send_a_, "LONG.BIN", data)}, {}, paced, 10e6);
  EXPECT_EQ(r.status_a, 1);
  EXPECT_EQ(r.status_b, 1);
  EXPECT_FALSE(Exists(recv_b_ + "/LONG.BIN"));
  const std::string partial = recv_b_ + "/" + PartialName("LONG.BIN");
  ASSERT_TRUE(Exists(partial));
  const std::string kept = ReadFile(partial);
  ASSERT_GT(kept.size(), 50000u);
  ASSERT_LT(kept.size(), data.size());
  EXPECT_EQ(kept, data.substr(0, kept.size()));

  base_.resume = true;
  r = Run({MakeSendFile(send_a_, "LONG.BIN", data)}, {}, paced);
  EXPECT_EQ(r.status_a, 0);
  EXPECT_EQ(r.status_b, 0);
  EXPECT_TRUE(ReadFile(recv_b_ + "/LONG.BIN") == data);
  EXPECT_FALSE(Exists(partial));
  // Only the missing part went over the line.
  EXPECT_EQ(a_->Sending().payload_bytes, static_cast<int64_t>(data.size() - kept.size()));
  EXPECT_EQ(a_->Reports()[0].resumed_at, static_cast<int64_t>(kept.size()));
}

TEST_F(LinkSessionTest, CutOffWithoutKLeavesNoPartial) {
  WireSpec paced;
  paced.bytes_per_second = 11520;
  auto r = Run({MakeSendFile(send_a_, "LONG.BIN", RandomBytes(400000, 6))}, {}, paced, 10e6);
  EXPECT_EQ(r.status_b, 1);
  EXPECT_TRUE(std::filesystem::is_empty(recv_b_));
  // The silent peer ends the session after 30 seconds, not sooner and not much later.
  EXPECT_GE(r.seconds, 39.5);
  EXPECT_LT(r.seconds, 45);
}

TEST_F(LinkSessionTest, APartialThatDiffersFromTheFileIsSentAgainWhole) {
  const std::string data = RandomBytes(50000, 8);
  linktest::WriteFile(recv_b_ + "/" + PartialName("F.BIN"), "not the same beginning");
  base_.resume = true;
  base_.keep_partial = true;
  auto r = Run({MakeSendFile(send_a_, "F.BIN", data)}, {});
  EXPECT_EQ(r.status_b, 0);
  EXPECT_TRUE(ReadFile(recv_b_ + "/F.BIN") == data);
  EXPECT_EQ(a_->Sending().payload_bytes, 50000);
}

TEST_F(LinkSessionTest, HostileNamesLandAsPlainNamesInsideTheReceiveDirectory) {
  struct Case {
    std::string offered;
    std::string stored;  // empty: refused
  };
  const Case cases[] = {
      {"../x", "x"},
      {"C:\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"/etc/passwd", "passwd"},
      {std::string(300, 'n'), std::string(kMaxReceivedName, 'n')},
      {"new\nline", "newline"},
      {"..", ""},
      {"CON", "_CON"},
  };
  std::vector<SendFile> files;
  int i = 0;
  for (const Case& c : cases) files.push_back(MakeSendFile(send_a_, "H" + std::to_string(i++), "x" + c.offered, c.offered));
  auto r = Run(files, {});
  EXPECT_EQ(r.status_a, 1);  // a refused file is not a file sent in full
  std::set<std::string> stored;
  for (const auto& e : std::filesystem::directory_iterator(recv_b_)) stored.insert(e.path().filename().string());
  std::set<std::string> expected;
  for (const Case& c : cases) {
    if (!c.stored.empty()) expected.insert(c.stored);
  }
  EXPECT_EQ(stored, expected);
  for (const Case& c : cases) {
    if (!c.stored.empty()) {
      EXPECT_EQ(ReadFile(recv_b_ + "/" + c.stored), "x" + c.offered);
    }
  }
  // Nothing appeared beside the receive directory.
  std::set<std::string> top;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) top.insert(e.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"recv_a", "recv_b", "send_a", "send_b"}));
  EXPECT_EQ(a_->Reports()[5].outcome, Outcome::kRefused);  // ".."
  EXPECT_EQ(a_->Reports()[0].outcome, Outcome::kDone);
}

TEST_F(LinkSessionTest, TheSameNameOfferedTwiceIsStoredOnce) {
  auto r = Run({MakeSendFile(send_a_, "ONE", "first", "SAME"), MakeSendFile(send_a_, "TWO", "second", "SAME")}, {});
  EXPECT_EQ(r.status_a, 0);
  EXPECT_EQ(ReadFile(recv_b_ + "/SAME"), "first");
  EXPECT_EQ(a_->Reports()[1].outcome, Outcome::kSkipped);
}

TEST_F(LinkSessionTest, APeerThatNeverAnswersEndsTheSessionAfterThirtySeconds) {
  LinkSession a(Settings(recv_a_), {MakeSendFile(send_a_, "X", "data")}, 0);
  LinkSession b(Settings(recv_b_), {}, 0);
  WireSpec dead;
  auto r = RunPair(&a, &b, dead, dead, 0);
  EXPECT_EQ(r.status_a, 1);
  EXPECT_NEAR(r.seconds, 30, 1);
  EXPECT_FALSE(a.FailureReason().empty());
}

// A peer stuck in a loop, saying the same valid thing over and over, is not
// silent: the 30 seconds do not cut it off. But the session must not run for
// ever on it either: with nothing new for the longer bound it ends, cut off.
TEST_F(LinkSessionTest, APeerThatOnlyRepeatsItselfIsCutOffAtTheBoundOnNoProgressNotAtThirtySeconds) {
  LinkSession a(Settings(recv_a_), {MakeSendFile(send_a_, "X", "data")}, 0);
  std::string hello("H\x01\x02", 3);
  hello += std::string("\x00\x08", 2);
  std::string wire;
  EncodeFrame(hello, true, true, &wire);
  int64_t now = 0;
  const int64_t limit = kNoProgressLimitUs + 60000000;
  for (; now < limit && !a.Finished(); now += 500000) {
    a.Receive(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), now);
    a.CheckTime(now);
    while (!a.Produce(now).empty()) {
    }
    if (now == 2 * kSilenceLimitUs) {
      EXPECT_FALSE(a.Finished()) << a.FailureReason();
    }
  }
  EXPECT_TRUE(a.Finished());
  EXPECT_EQ(a.ExitStatus(), 1);
  EXPECT_NEAR(now / 1e6, kNoProgressLimitUs / 1e6, 1);
  EXPECT_NE(a.FailureReason().find("nothing new"), std::string::npos) << a.FailureReason();
}

// Both sides become done at about the same time; the first goodbye is lost.
// Its side, having the other's goodbye later, answers it three times and
// ends; the other then ends too, at once, not after waiting 30 seconds for a
// goodbye that never comes.
TEST_F(LinkSessionTest, AGoodbyeLostIsAnsweredWhenTheOthersComes) {
  LinkSession a(Settings(recv_a_), {}, 0);
  LinkSession b(Settings(recv_b_), {}, 0);
  bool bye_lost = false;
  auto says_bye = [&](const std::string& wire) {
    return linktest::FrameTypes(wire, {a.Number(), b.Number()}).count('Y') != 0;
  };
  int64_t now = 0;
  for (; now < 60000000 && !(a.Finished() && b.Finished()); now += 10000) {
    for (LinkSession* s : {&a, &b}) {
      LinkSession* other = s == &a ? &b : &a;
      s->CheckTime(now);
      for (std::string out = s->Produce(now); !out.empty(); out = s->Produce(now)) {
        if (!bye_lost && says_bye(out)) {
          bye_lost = true;
          continue;
        }
        other->Receive(reinterpret_cast<const uint8_t*>(out.data()), out.size(), now);
      }
    }
  }
  EXPECT_TRUE(bye_lost);
  EXPECT_TRUE(a.Finished() && b.Finished());
  EXPECT_EQ(a.ExitStatus(), 0) << a.FailureReason();
  EXPECT_EQ(b.ExitStatus(), 0) << b.FailureReason();
  EXPECT_LT(now / 1e6, 5);
}

// A far side that only says its last answer again and again sends no data
// an answer to us could wait behind: our timeouts are not held off by it.
TEST_F(LinkSessionTest, RepeatedAnswersDoNotHoldOffATimeout) {
  LinkSession a(Settings(recv_a_), {MakeSendFile(send_a_, "A.BIN", RandomBytes(20000, 3))}, 0);
  LinkSession b(Settings(recv_b_), {}, 0);
  constexpr int64_t kStep = 50000;
  constexpr int64_t kSwitch = 500000;  // from here the far side only repeats its last answer
  std::string last_ack;
  int64_t now = 0, resent_at = -1;
  for (; now < 20000000 && resent_at < 0; now += kStep) {
    a.CheckTime(now);
    for (std::string out = a.Produce(now); !out.empty(); out = a.Produce(now))
      if (now < kSwitch) b.Receive(reinterpret_cast<const uint8_t*>(out.data()), out.size(), now);
    if (now < kSwitch) {
      for (std::string out = b.Produce(now); !out.empty(); out = b.Produce(now)) {
        a.Receive(reinterpret_cast<const uint8_t*>(out.data()), out.size(), now);
        const auto frames = linktest::FramesOf(out, true, nullptr, nullptr, {b.Number()});
        if (frames.size() == 1 && (frames[0][0] == kFrameAck || frames[0][0] == kFrameCompactAck)) last_ack = out;
      }
    } else {
      ASSERT_FALSE(last_ack.empty());
      a.Receive(reinterpret_cast<const uint8_t*>(last_ack.data()), last_ack.size(), now);
    }
    if (a.Sender().Resends() > 0) resent_at = now;
  }
  ASSERT_GE(resent_at, kSwitch);
  EXPECT_LT(resent_at - kSwitch, 2500000);
}

// A batch holds at most max_offers offers: the rest are answered REFUSED and
// counted, so both sides still end by themselves at once; a far side that
// offers more than twice as many is cut off.
TEST_F(LinkSessionTest, OffersPastTheLimitAreRefusedAndTheSessionStillEnds) {
  struct Case {
    size_t limit;
    int offered;
    std::string failure_b;
  };
  const Case cases[] = {{5, 8, ""}, {5, 10, ""}, {5, 11, "the far side offered far too many files"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offered) + " offered, " + std::to_string(c.limit) + " kept");
    std::filesystem::remove_all(recv_b_);
    std::filesystem::create_directories(recv_b_);
    base_.max_offers = c.limit;
    std::vector<SendFile> files;
    for (int i = 0; i < c.offered; ++i) files.push_back(MakeSendFile(send_a_, "F" + std::to_string(i), "x"));
    auto r = Run(files, {});
    EXPECT_EQ(r.status_b, 1);  // refused files are not files received in full
    EXPECT_EQ(b_->FailureReason(), c.failure_b);
    EXPECT_LT(r.seconds_b, 2);
    if (!c.failure_b.empty()) continue;
    EXPECT_EQ(r.status_a, 1);
    EXPECT_EQ(a_->FailureReason(), "");
    EXPECT_LT(r.seconds_a, 2);
    const int over = c.offered - static_cast<int>(c.limit);
    for (int i = 0; i < c.offered; ++i) {
      const bool kept = i < static_cast<int>(c.limit);
      EXPECT_EQ(a_->Reports()[static_cast<size_t>(i)].outcome, kept ? Outcome::kDone : Outcome::kRefused) << i;
      EXPECT_EQ(Exists(recv_b_ + "/F" + std::to_string(i)), kept) << i;
    }
    // The receiver's summary counts the refused ones in one line.
    ASSERT_EQ(b_->Reports().size(), c.limit + 1);
    const FileReport& refused = b_->Reports().back();
    EXPECT_EQ(refused.outcome, Outcome::kRefused);
    EXPECT_EQ(refused.name, std::to_string(over) + " more files");
    EXPECT_EQ(refused.note, "more than " + std::to_string(c.limit) + " offered at once");
  }
}

TEST_F(LinkSessionTest, AFileThatCannotBeReadFailsAndTheOthersStillGo) {
  SendFile gone = MakeSendFile(send_a_, "GONE", "soon gone");
  std::filesystem::remove(gone.path);
  auto r = Run({gone, MakeSendFile(send_a_, "STAYS", "here")}, {});
  EXPECT_EQ(r.status_a, 1);
  EXPECT_EQ(ReadFile(recv_b_ + "/STAYS"), "here");
  EXPECT_FALSE(Exists(recv_b_ + "/GONE"));
  EXPECT_EQ(a_->Reports()[0].outcome, Outcome::kFailed);
  EXPECT_EQ(a_->Reports()[1].outcome, Outcome::kDone);
}

// A disk that fills up while receiving: here a file-size limit on this process,
// so writes past it fail as on a full disk.
TEST_F(LinkSessionTest, AFullDiskFailsThatFileAndTheSessionGoesOn) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "-K" : "no -K");
    FreshReceiveDirB(keep);
    std::vector<SendFile> files = {MakeSendFile(send_a_, "BIG.BIN", RandomBytes(300000, 1)),
                                   MakeSendFile(send_a_, "SMALL.TXT", "small")};
    auto r = RunWithFileSizeLimit(100000, files, {});
    EXPECT_EQ(r.status_a, 1);
    EXPECT_EQ(r.status_b, 1);
    EXPECT_FALSE(Exists(recv_b_ + "/BIG.BIN"));
    EXPECT_EQ(Exists(recv_b_ + "/" + PartialName("BIG.BIN")), keep);
    EXPECT_EQ(ReadFile(recv_b_ + "/SMALL.TXT"), "small");
    EXPECT_EQ(a_->Reports()[0].outcome, Outcome::kFailed);
    EXPECT_EQ(a_->Reports()[1].outcome, Outcome::kDone);
    // The sender stopped soon after the receiver said so.
    EXPECT_LT(a_->Sending().payload_bytes, 300000 - 100000);
  }
}

// A small file goes whole with its offer (version 7) and is stored as it
// comes; when it cannot be written it fails alone, its partial kept only
// with -K, and the files after it still go both ways.
TEST_F(LinkSessionTest, ASmallFileThatCannotBeWrittenFailsAloneAndItsPartialIsKeptOnlyWithK) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "-K" : "no -K");
    FreshReceiveDirB(keep);
    std::vector<SendFile> files = {MakeSendFile(send_a_, "WIDE.TXT", RandomBytes(100, 1)),
                                   MakeSendFile(send_a_, "NEXT.TXT", "next")};
    std::string line;
    WireSpec wire;
    wire.record = &line;
    auto r = RunWithFileSizeLimit(40, files, {MakeSendFile(send_b_, "BACK.TXT", "back")}, wire);
    EXPECT_EQ(linktest::MessagePartTypes(line)[kMsgSmallFile], 2) << "both went whole with their offers";
    EXPECT_EQ(r.status_a, 1);
    EXPECT_EQ(r.status_b, 1);
    EXPECT_FALSE(Exists(recv_b_ + "/WIDE.TXT"));
    EXPECT_EQ(Exists(recv_b_ + "/" + PartialName("WIDE.TXT")), keep);
    if (keep) {
      EXPECT_EQ(ReadFile(recv_b_ + "/" + PartialName("WIDE.TXT")), RandomBytes(100, 1).substr(0, 40));
    }
    EXPECT_EQ(ReadFile(recv_b_ + "/NEXT.TXT"), "next");
    EXPECT_EQ(ReadFile(recv_a_ + "/BACK.TXT"), "back");
    ASSERT_EQ(a_->Reports().size(), 3u);
    EXPECT_EQ(a_->Reports()[0].outcome, Outcome::kFailed);
    EXPECT_EQ(a_->Reports()[0].note, "write failed (disk full?)");
    EXPECT_EQ(b_->Reports()[1].outcome, Outcome::kFailed);
    EXPECT_EQ(b_->Reports()[1].note, "write failed (disk full?)");
    EXPECT_EQ(a_->Reports()[1].outcome, Outcome::kDone);
  }
}

// A small file with a partial of it to resume (-R) is answered so, though it
// came whole: it comes again from where the partial ends, as a large one would.
TEST_F(LinkSessionTest, ASmallFileWithAPartialToResumeIsResumedFromIt) {
  const std::string data = RandomBytes(100, 3);
  linktest::WriteFile(recv_b_ + "/" + PartialName("PART.TXT"), data.substr(0, 40));
  base_.resume = true;
  auto r = Run({MakeSendFile(send_a_, "PART.TXT", data)}, {});
  EXPECT_EQ(r.status_a, 0);
  EXPECT_EQ(r.status_b, 0);
  EXPECT_EQ(ReadFile(recv_b_ + "/PART.TXT"), data);
  EXPECT_FALSE(Exists(recv_b_ + "/" + PartialName("PART.TXT")));
  EXPECT_EQ(a_->Reports()[0].resumed_at, 40);
  EXPECT_EQ(b_->Reports()[0].resumed_at, 40);
}

// A call cut off among small files sent whole with their offers: each file
// there is whole, none is half-written (not even with -K), and those not
// stored are failed on both sides.
TEST_F(LinkSessionTest, ACallCutOffAmongSmallFilesLeavesEachOneWholeOrNotThere) {
  base_.keep_partial = true;
  std::vector<SendFile> files;
  for (int i = 0; i < 60; ++i) files.push_back(MakeSendFile(send_a_, "S" + std::to_string(i), RandomBytes(100, 100 + i)));
  WireSpec slow;
  slow.bytes_per_second = 240;
  slow.buffer = 4096;
  auto r = Run(files, {}, slow, 10e6);
  EXPECT_EQ(r.status_a, 1);
  EXPECT_EQ(r.status_b, 1);
  int stored = 0;
  for (const auto& e : std::filesystem::directory_iterator(recv_b_)) {
    const std::string name = e.path().filename().string();
    ASSERT_EQ(name[0], 'S') << name << ": no partial is left";
    EXPECT_EQ(ReadFile(e.path().string()), RandomBytes(100, 100 + std::stoi(name.substr(1)))) << name;
    ++stored;
  }
  EXPECT_GT(stored, 5);
  EXPECT_LT(stored, 60);
  int done = 0;
  for (const FileReport& f : a_->Reports()) done += f.outcome == Outcome::kDone;
  EXPECT_LE(done, stored) << "a file is sent only once the far side has stored it";
  for (const FileReport& f : b_->Reports()) EXPECT_NE(f.outcome, Outcome::kPending);
}

// Each small file's time comes along, told as a step from the one before.
TEST_F(LinkSessionTest, SmallFilesKeepTheirTimesWhicheverWayTheyStep) {
  const int64_t times[] = {1700000000, 1700000000, 1699999000, 1800000000, 0, 1700000001, 4102444800, 1};
  std::vector<SendFile> files;
  for (size_t i = 0; i < std::size(times); ++i) {
    files.push_back(MakeSendFile(send_a_, "T" + std::to_string(i), "time"));
    files.back().mtime_sec = times[i];
  }
  auto r = Run(files, {});
  ASSERT_EQ(r.status_b, 0);
  for (size_t i = 0; i < std::size(times); ++i) {
    FileInfo info;
    ASSERT_EQ(TheFiles().Stat(recv_b_ + "/T" + std::to_string(i), &info), 0);
    // A time of 0 is none: the file keeps the time it was written at.
    if (times[i] > 0) {
      EXPECT_EQ(info.mtime_sec, times[i]) << i;
    }
  }
}

// The log lines of a file, once its end is decided: both sides append to the
// log their programs share, each line whole.
TEST_F(LinkSessionTest, EachFileLeavesOneLogLineInTheLogVornLogNames) {
  const std::string log = dir_.path() + "/Vorn.log";
  linktest::WriteFile(log, "VornCall log opened at 10:00:00 on 12-23-2026\r\n");
  auto log_lines = [&] {
    std::multiset<std::string> lines;
    const std::string text = ReadFile(log);
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.insert(text.substr(at, end - at));
    return lines;
  };
  sim_.SetEnv(kLogPathVariable, log);
  linktest::WriteFile(recv_b_ + "/SAME.TXT", "old");
  auto r = Run({MakeSendFile(send_a_, "NOTE.TXT", "hello"), MakeSendFile(send_a_, "SAME.TXT", "new"),
                MakeSendFile(send_a_, "R", "xx", ".."), MakeSendFile(send_a_, "N", "n", "new\nline")},
               {MakeSendFile(send_b_, "BACK.BIN", "abc")});
  EXPECT_EQ(r.status_a, 1);  // the refused name
  EXPECT_EQ(log_lines(), (std::multiset<std::string>{
                             "VornCall log opened at 10:00:00 on 12-23-2026",
                             "Sent NOTE.TXT 5 bytes at 10:00:00",
                             "Received NOTE.TXT 5 bytes at 10:00:00",
                             "Sending SAME.TXT 3 bytes at 10:00:00 skipped: exists on the far side (no OVERWRITE Y)",
                             "Receiving SAME.TXT 3 bytes at 10:00:00 skipped: exists (no OVERWRITE Y)",
                             "Sending .. 2 bytes at 10:00:00 failed: name refused by the far side",
                             "Receiving .. 2 bytes at 10:00:00 failed: name refused: nothing usable left of it",
                             "Sent new?line 1 bytes at 10:00:00",  // a name cannot break the log into lines
                             "Received newline 1 bytes at 10:00:00",
                             "Sent BACK.BIN 3 bytes at 10:00:00",
                             "Received BACK.BIN 3 bytes at 10:00:00",
                         }));

  // A line cut off mid-file: each side says so once.
  linktest::WriteFile(log, "");
  WireSpec paced;
  paced.bytes_per_second = 11520;
  Run({MakeSendFile(send_a_, "LONG.BIN", RandomBytes(400000, 6))}, {}, paced, 10e6);
  // Each says why, and that the session failed.
  const std::string silent = "the far side has been silent for 30 seconds";
  EXPECT_EQ(log_lines(), (std::multiset<std::string>{
                             "Sending LONG.BIN 400000 bytes at 10:00:00 failed: cut off (" + silent + ")",
                             "Receiving LONG.BIN 400000 bytes at 10:00:00 failed: cut off (" + silent + ")",
                             "Session failed: " + silent + " at 10:00:00",
                             "Session failed: " + silent + " at 10:00:00"}));

  // Offers past the most one batch holds are refused and logged as one line,
  // with their count, when the session ends.
  linktest::WriteFile(log, "");
  {
    SessionSettings few = Settings(recv_b_);
    few.max_offers = 5;
    LinkSession s(few, {}, 0, &log_);
    std::vector<std::string> offers;
    for (uint32_t id = 0; id < 8; ++id) offers.push_back(linktest::OfferMsg(id, 1, "F" + std::to_string(id)));
    Feed(&s, FarSideLine(offers));
    s.Abort("");
  }
  const auto lines = log_lines();
  EXPECT_EQ(lines.count("Receiving 3 more files 0 bytes at 10:00:00 failed: more than 5 offered at once"), 1);
  EXPECT_EQ(lines.count("Receiving F4 1 bytes at 10:00:00 failed: cut off"), 1);
  EXPECT_EQ(lines.count("Session failed: cut off at 10:00:00"), 1);
  EXPECT_EQ(lines.size(), 7);

  // Without VORN_LOG nothing is written anywhere.
  sim_.UnsetEnv(kLogPathVariable);
  linktest::WriteFile(log, "");
  std::filesystem::remove(recv_b_ + "/NOTE.TXT");
  Run({MakeSendFile(send_a_, "NOTE.TXT", "hello")}, {});
  EXPECT_EQ(ReadFile(recv_b_ + "/NOTE.TXT"), "hello");
  EXPECT_EQ(ReadFile(log), "");
}

}  // namespace
}  // namespace vorn
