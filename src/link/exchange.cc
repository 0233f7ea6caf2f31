#include "link/exchange.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "link/codec.h"
#include "link/crc32.h"
#include "link/frame.h"
#include "link/messages.h"
#include "link/names.h"

namespace vorn {

namespace {

// The version that packs several messages in one.
constexpr int kCompoundVersion = 3;
// A compound holds at most a block and this much more: the small messages
// around it (its file's START and END, a few answers and results).
constexpr size_t kCompoundSlack = 64;
// START and END, the messages that open and close a file, take at most this.
constexpr size_t kFileEdgeBytes = 1 + 4 + 1 + 8 + 4;
// A small file's offer before its name and bytes: its type, id and time
// step (at most 5 and 10 bytes), and the name's length.
constexpr size_t kSmallFileHeaderMost = 1 + 5 + 10 + 1;

}  // namespace

FileExchange::FileExchange(const FileSettings& settings, int version, std::vector<SendFile> files,
                           SessionObserver* observer)
    : settings_(settings),
      reads_compounds_(version >= kCompoundVersion),
      reads_small_files_(version >= kSmallFilesVersion),
      observer_(observer),
      receive_dir_(settings.receive_dir, settings.overwrite) {
  for (SendFile& f : files) {
    OutFile o;
    o.file = std::move(f);
    o.report = reports_.size();
    FileReport r;
    r.outgoing = true;
    r.name = o.file.name;
    r.size = o.file.size;
    reports_.push_back(r);
    out_.push_back(std::move(o));
  }
}

void FileExchange::QueueOffers(bool small_files) {
  offers_.open = true;
  offers_.small_files = small_files;
}

void FileExchange::MakeOffer(size_t i, int block) {
  offers_.made_bytes = 0;
  if (i == out_.size()) {
    offers_.made.assign(1, kMsgOffersEnd);
    PutU32(&offers_.made, static_cast<uint32_t>(out_.size()));
    return;
  }
  const SendFile& f = out_[i].file;
  std::string content;
  // A file that is not what it was when listed goes the long way, which copes with that.
  // One that goes so is no longer than a compound of the block in use: a
  // first frame lost before the line's rate is known waits no longer for it.
  const int64_t most = std::min<int64_t>(kSmallFileMost, static_cast<int64_t>(block) + kCompoundSlack -
                                                             kSmallFileHeaderMost - static_cast<int64_t>(f.name.size()));
  if (offers_.small_files && f.size <= most && f.name.size() <= kSmallFileNameMost &&
      ReadSmallFile(f.path, f.size, &content)) {
    offers_.made.assign(1, kMsgSmallFile);
    PutVarint(&offers_.made, i);
    // The step wraps as the far side's sum does, whatever the two times.
    PutVarint(&offers_.made, Zigzag(static_cast<int64_t>(static_cast<uint64_t>(f.mtime_sec) -
                                                         static_cast<uint64_t>(offers_.last_mtime_sec))));
    offers_.last_mtime_sec = f.mtime_sec;
    offers_.made.push_back(static_cast<char>(f.name.size()));
    offers_.made += f.name;
    offers_.made += content;
    offers_.made_bytes = static_cast<int64_t>(content.size());
    return;
  }
  offers_.made = Message(kMsgOffer, static_cast<uint32_t>(i));
  PutU64(&offers_.made, static_cast<uint64_t>(f.size));
  PutU64(&offers_.made, static_cast<uint64_t>(f.mtime_sec));
  PutU16(&offers_.made, static_cast<uint32_t>(f.name.size()));
  offers_.made += f.name;
}

bool FileExchange::NextOffer(int block, size_t room, std::string* msg, int* tag) {
  if (offers_.made.empty()) MakeOffer(offers_.next, block);
  // The file bytes of one message count under one tag.
  if (offers_.made.size() > room || (offers_.made_bytes > 0 && *tag >= 0)) return false;
  if (offers_.made_bytes > 0) {
    *tag = kTagWithOffers;
    block_.bytes += offers_.made_bytes;
  }
  *msg = std::move(offers_.made);
  offers_.made.clear();
  ++offers_.next;
  return true;
}

void FileExchange::OnMessage(const std::string& msg) {
  if (msg.empty()) return;
  // A compound's parts are guarded each (a proof may come with offers after it).
  if (msg[0] != kMsgCompound && guard_ && guard_(msg)) return;
  switch (msg[0]) {
    case kMsgOffer: OnOffer(msg); break;
    case kMsgOffersEnd: OnOffersEnd(msg); break;
    case kMsgAnswer: OnAnswer(msg); break;
    case kMsgStart: OnStart(msg); break;
    case kMsgBlock: OnBlock(msg); break;
    case kMsgEnd: OnEnd(msg); break;
    case kMsgStop: OnStop(msg); break;
    case kMsgResult: OnResult(msg); break;
    case kMsgCompound: OnCompound(msg); break;
    case kMsgSmallFile: OnSmallFile(msg); break;
    case kMsgResultsOk: OnResultsOk(msg); break;
    default: break;
  }
}

void FileExchange::OnOffersEnd(const std::string& msg) {
  FieldReader r(msg, 1);
  uint32_t count = r.U32();
  if (r.Ok()) peer_offer_count_ = count;
}

// Each part is taken as if it had come alone; a part with a bad length ends
// the compound, and what came before it stands.
void FileExchange::OnCompound(const std::string& msg) {
  // To a side that speaks an older version this is a message it does not know.
  if (!reads_compounds_) return;
  for (size_t at = 1, length = 0; at < msg.size(); at += length) {
    if (!TakePartLength(msg, &at, &length) || length == 0 || length > msg.size() - at ||
        msg[at] == kMsgCompound) {
      ++bad_messages_;
      return;
    }
    OnMessage(msg.substr(at, length));
    if (!fatal_.empty()) return;
  }
}

FileExchange::InFile* FileExchange::Incoming(uint32_t id) {
  auto it = in_.find(id);
  return it == in_.end() ? nullptr : &it->second;
}

// Decides the answer to an offer (and where a resume starts); why, when it is no acceptance.
std::string FileExchange::AnswerOffer(InFile* f, uint64_t offered_size, bool impossible_size) const {
  std::string note;
  if (f->plain.empty()) {
    f->answer = kAnswerRefused;
    note = "name refused: nothing usable left of it";
  } else if (impossible_size) {
    f->answer = kAnswerRefused;
    note = "refused: offered as " + std::to_string(offered_size) + " bytes, which no file is";
  } else {
    const NameHolder holder = receive_dir_.Holder(f->plain);
    const bool exists = holder != NameHolder::kNothing;
    if (holder == NameHolder::kDirectory) {
      f->answer = kAnswerCannotCreate;
      note = "a directory of that name is in the way";
    } else if (holder == NameHolder::kOther) {
      f->answer = kAnswerCannotCreate;
      note = "a link or device of that name is in the way";
    } else if ((exists || names_taken_.count(f->plain) != 0) && !settings_.overwrite) {
      f->answer = kAnswerExists;
      note = "exists (no -O)";
    } else {
      f->answer = kAnswerAccept;
      if (settings_.resume && receive_dir_.FindResume(f->plain, f->size, &f->resume)) f->answer = kAnswerResume;
    }
  }
  return note;
}

void FileExchange::OnOffer(const std::string& msg) {
  FieldReader r(msg, 1);
  OfferFields offer;
  offer.id = r.U32();
  offer.size = r.U64();
  offer.mtime_sec = static_cast<int64_t>(r.U64());
  offer.name = r.Bytes(r.U16());
  if (r.Ok()) TakeOffer(offer, nullptr);
}

void FileExchange::OnSmallFile(const std::string& msg) {
  // To a side that speaks an older version this is a message it does not know.
  if (!reads_small_files_) return;
  size_t at = 1;
  uint64_t id = 0, step = 0;
  if (!TakeVarint(msg, &at, &id) || id > UINT32_MAX || !TakeVarint(msg, &at, &step) || at >= msg.size()) return;
  const size_t name_length = static_cast<uint8_t>(msg[at++]);
  if (name_length > msg.size() - at) return;
  OfferFields offer;
  offer.id = static_cast<uint32_t>(id);
  peer_last_mtime_sec_ = static_cast<int64_t>(static_cast<uint64_t>(peer_last_mtime_sec_) +
                                              static_cast<uint64_t>(Unzigzag(step)));
  offer.mtime_sec = peer_last_mtime_sec_;
  offer.name = msg.substr(at, name_length);
  const std::string content = msg.substr(at + name_length);
  offer.size = content.size();
  TakeOffer(offer, &content);
}

void FileExchange::TakeOffer(const OfferFields& offer, const std::string* content) {
  const uint32_t id = offer.id;
  if (in_.count(id) != 0) return;
  InFile f;
  f.id = id;
  f.size = static_cast<int64_t>(offer.size);
  f.mtime_sec = offer.mtime_sec;
  // No real file is 2^63 bytes or more: such a size is refused, not taken as negative.
  const bool impossible_size = offer.size > static_cast<uint64_t>(INT64_MAX);
  if (impossible_size) f.size = 0;
  if (in_.size() >= settings_.max_offers) {
    RefuseOverLimit(id);
    return;
  }
  f.plain = PlainReceivedName(offer.name);
  f.report = reports_.size();
  FileReport report;
  report.name = f.plain.empty() ? offer.name.substr(0, kMaxReceivedName) : f.plain;
  report.size = f.size;
  reports_.push_back(report);

  const std::string note = AnswerOffer(&f, offer.size, impossible_size);
  const bool accepted = f.answer == kAnswerAccept || f.answer == kAnswerResume;
  if (!accepted) {
    f.resolved = true;
    SetOutcome(f.report, f.answer == kAnswerExists ? Outcome::kSkipped
                         : f.answer == kAnswerRefused ? Outcome::kRefused : Outcome::kFailed, note);
  }
  InFile& kept = in_.emplace(id, std::move(f)).first->second;
  // A view of the kept name: a map's entries stay where they are.
  if (!kept.plain.empty()) names_taken_.insert(kept.plain);
  // A small file that came whole is taken as it is; one to resume is
  // answered so, and comes again the long way from where its partial ends.
  if (content != nullptr && kept.answer == kAnswerAccept) {
    StoreSmallFile(&kept, *content);
    return;
  }
  std::string answer = Message(kMsgAnswer, id, kept.answer);
  if (kept.answer == kAnswerResume) {
    PutU64(&answer, static_cast<uint64_t>(kept.resume.offset));
    PutU32(&answer, kept.resume.crc);
  }
  queue_.push_back(answer);
}

void FileExchange::StoreSmallFile(InFile* f, const std::string& content) {
  f->resolved = true;
  if (receive_dir_.CreatePartial(f->plain, &f->partial) != 0) {
    FailIncoming(f, "cannot create the file", kResultCannotStore);
    return;
  }
  const auto n = static_cast<int64_t>(content.size());
  if (!receive_dir_.Write(f->partial, content.data(), n)) {
    FailIncoming(f, "write failed (disk full?)", kResultWriteFailed);
    return;
  }
  f->received = n;
  receiving_.payload_bytes += n;
  FinishIncoming(f, n);
}

void FileExchange::RefuseOverLimit(uint32_t id) {
  // One report for all of them, decided (and logged) when their count is
  // known, at the end of the session.
  if (over_limit_.count == 0) {
    over_limit_.report = reports_.size();
    reports_.push_back(FileReport());
  }
  ++over_limit_.count;
  reports_[over_limit_.report].name = std::to_string(over_limit_.count) + " more files";
  if (over_limit_.count > static_cast<int64_t>(settings_.max_offers)) {
    // Refusing costs memory too: a far side that goes on and on is cut off.
    fatal_ = "the far side offered far too many files";
    return;
  }
  queue_.push_back(Message(kMsgAnswer, id, kAnswerRefused));
}

void FileExchange::OnStart(const std::string& msg) {
  FieldReader r(msg, 1);
  const uint32_t id = r.U32();
  const int64_t offset = static_cast<int64_t>(r.U64());
  InFile* f = Incoming(id);
  if (!r.Ok() || f == nullptr || f->resolved || f->partial.handle >= 0 || f->failed) return;
  streaming_in_ = id;
  receiving_.file = f->plain;
  receiving_.file_size = f->size;
  f->received = 0;
  f->crc = 0;
  if (offset > 0 && f->answer == kAnswerResume && offset == f->resume.offset) {
    // The partial must still be what we said it was.
    if (receive_dir_.OpenResumed(f->plain, f->resume, &f->partial) != 0) {
      FailIncoming(f, "the partial file changed", kResultCannotStore);
      return;
    }
    f->received = offset;
    f->crc = f->resume.crc;
    reports_[f->report].resumed_at = offset;
  } else if (receive_dir_.CreatePartial(f->plain, &f->partial) != 0) {
    FailIncoming(f, "cannot create the file", kResultCannotStore);
    return;
  }
  receiving_.file_done = f->received;
}

void FileExchange::OnBlock(const std::string& msg) {
  InFile* f = streaming_in_ ? Incoming(*streaming_in_) : nullptr;
  if (f == nullptr || f->failed || f->partial.handle < 0) return;
  const char* data = msg.data() + 1;
  const int64_t n = static_cast<int64_t>(msg.size()) - 1;
  if (n > f->size - f->received) {
    // Not a byte past the size it was offered with.
    FailIncoming(f, "more data came than was offered", kResultCannotStore);
    return;
  }
  if (!receive_dir_.Write(f->partial, data, n)) {
    FailIncoming(f, "write failed (disk full?)", kResultWriteFailed);
    return;
  }
  f->crc = Crc32(f->crc, data, static_cast<size_t>(n));
  f->received += n;
  receiving_.file_done = f->received;
  receiving_.payload_bytes += n;
  receiving_.block = static_cast<int>(n);
}

void FileExchange::OnEnd(const std::string& msg) {
  FieldReader r(msg, 1);
  const uint32_t id = r.U32();
  const int how = r.U8();
  const int64_t size = static_cast<int64_t>(r.U64());
  const uint32_t crc = r.U32();
  InFile* f = Incoming(id);
  if (!r.Ok() || f == nullptr || f->resolved) return;
  streaming_in_.reset();
  receiving_.file.clear();
  receiving_.file_size = receiving_.file_done = 0;
  if (f->failed) {
    f->resolved = true;
    return;
  }
  if (how != kEndComplete) {
    FailIncoming(f, "the sender could not read it", kResultSenderAborted);
    f->resolved = true;
    return;
  }
  if (f->partial.handle < 0) {
    // An end without a start: the sender never got going.
    FailIncoming(f, "nothing was sent", kResultSenderAborted);
    f->resolved = true;
    return;
  }
  if (f->received != size || f->crc != crc) {
    // What is there is wrong, so it is no start for a resume either.
    CloseIncoming(f, false);
    f->failed = true;
    SetOutcome(f->report, Outcome::kFailed, "checksum of the whole file did not match");
    queue_.push_back(Message(kMsgResult, id, kResultBadChecksum));
    f->resolved = true;
    return;
  }
  FinishIncoming(f, size);
  f->resolved = true;
}

void FileExchange::FinishIncoming(InFile* f, int64_t size) {
  if (receive_dir_.CloseFinished(&f->partial, f->mtime_sec) != 0) {
    FailIncoming(f, "write failed (disk full?)", kResultWriteFailed);
  } else if (receive_dir_.MoveIntoPlace(&f->partial, f->plain) != 0) {
    FailIncoming(f, "could not be renamed into place", kResultCannotStore);
  } else {
    reports_[f->report].size = size;
    SetOutcome(f->report, Outcome::kDone, "");
    QueueResultOk(f->id);
  }
}

void FileExchange::QueueResultOk(uint32_t id) {
  if (!offers_.small_files) {
    queue_.push_back(Message(kMsgResult, id, kResultOk));
    return;
  }
  // Results of files one after another wait to go as one (while the line is busy they gather).
  if (results_ok_.count > 0 && results_ok_.first + results_ok_.count == id) {
    ++results_ok_.count;
    return;
  }
  if (results_ok_.count > 0) queue_.push_back(ResultsOkMessage(results_ok_.first, results_ok_.count));
  results_ok_ = {id, 1};
}

void FileExchange::CloseIncoming(InFile* f, bool keep) { receive_dir_.Drop(&f->partial, keep); }

void FileExchange::FailIncoming(InFile* f, const std::string& note, int result) {
  if (f->failed) return;
  CloseIncoming(f, settings_.keep_partial);
  f->failed = true;
  SetOutcome(f->report, Outcome::kFailed, note);
  // The sender stops sending it; the session goes on with the others.
  if (streaming_in_ == f->id) queue_.push_back(Message(kMsgStop, f->id));
  queue_.push_back(Message(kMsgResult, f->id, result));
}

void FileExchange::OnAnswer(const std::string& msg) {
  FieldReader r(msg, 1);
  const uint32_t id = r.U32();
  const int answer = r.U8();
  if (!r.Ok() || id >= out_.size() || out_[id].state != OutState::kOffered) return;
  OutFile& f = out_[id];
  if (answer == kAnswerResume) {
    f.resume.offset = static_cast<int64_t>(r.U64());
    f.resume.crc = r.U32();
    if (!r.Ok()) return;
  }
  f.answer = answer;
  f.state = OutState::kAnswered;
  if (answer != kAnswerAccept && answer != kAnswerResume) {
    f.state = OutState::kEnded;
    SetOutcome(f.report, answer == kAnswerExists ? Outcome::kSkipped
                         : answer == kAnswerRefused ? Outcome::kRefused : Outcome::kFailed,
               AnswerNote(answer));
  }
}

void FileExchange::OnStop(const std::string& msg) {
  FieldReader r(msg, 1);
  const uint32_t id = r.U32();
  if (!r.Ok() || id >= out_.size()) return;
  OutFile& f = out_[id];
  if (f.state == OutState::kStreaming) queue_.push_back(EndOutgoing(&f, true));
}

void FileExchange::OnResult(const std::string& msg) {
  FieldReader r(msg, 1);
  const uint32_t id = r.U32();
  const int result = r.U8();
  if (r.Ok() && id < out_.size()) ResultOfOutgoing(id, result);
}

void FileExchange::OnResultsOk(const std::string& msg) {
  if (!reads_small_files_) return;
  size_t at = 1;
  uint64_t first = 0, count = 0;
  if (!TakeVarint(msg, &at, &first) || !TakeVarint(msg, &at, &count) || first >= out_.size()) return;
  for (uint64_t id = first; id < out_.size() && id - first < count; ++id) ResultOfOutgoing(static_cast<uint32_t>(id), kResultOk);
}

void FileExchange::ResultOfOutgoing(uint32_t id, int result) {
  OutFile& f = out_[id];
  // A small file that went whole with its offer has its result for an answer.
  if (f.state == OutState::kOffered) f.state = OutState::kEnded;
  if (result == kResultOk) SetOutcome(f.report, Outcome::kDone, "");
  else SetOutcome(f.report, Outcome::kFailed, ResultNote(result));
}

bool FileExchange::StartOutgoing(OutFile* f, std::string* msg) {
  const bool resume = f->answer == kAnswerResume && f->resume.offset <= f->file.size;
  int64_t offset = 0;
  if (!f->source.Open(f->file.path, resume ? &f->resume : nullptr, &offset, &f->crc)) {
    *msg = EndOutgoing(f, true);
    return true;
  }
  f->sent = offset;
  f->state = OutState::kStreaming;
  reports_[f->report].resumed_at = offset;
  sending_.file = f->file.name;
  sending_.file_size = f->file.size;
  sending_.file_done = offset;
  *msg = Message(kMsgStart, static_cast<uint32_t>(f - out_.data()));
  PutU64(msg, static_cast<uint64_t>(offset));
  return true;
}

std::string FileExchange::EndOutgoing(OutFile* f, bool aborted) {
  f->source.Close();
  f->state = OutState::kEnded;
  sending_.file.clear();
  sending_.file_size = sending_.file_done = 0;
  std::string m = Message(kMsgEnd, static_cast<uint32_t>(f - out_.data()));
  m.push_back(static_cast<char>(aborted ? kEndAborted : kEndComplete));
  PutU64(&m, static_cast<uint64_t>(f->sent));
  PutU32(&m, f->crc);
  return m;
}

bool FileExchange::NextMessage(int block, size_t compound_most, std::string* msg, int* tag) {
  block_.bytes = 0;
  std::vector<std::string> parts(1);
  if (!NextPart(block, SIZE_MAX, true, &parts[0], tag)) return false;
  if (compound_most > 0) {
    const size_t limit = std::min(static_cast<size_t>(block) + kCompoundSlack, compound_most);
    // Only what is ready now: nothing waits to be packed.
    size_t used = 1 + kLongestPartLength + parts[0].size();
    for (std::string part; used + kLongestPartLength < limit &&
                           NextPart(block, limit - used - kLongestPartLength, block_.bytes == 0, &part, tag);) {
      used += kLongestPartLength + part.size();
      parts.push_back(std::move(part));
    }
  }
  if (parts.size() == 1) {
    *msg = std::move(parts[0]);
    return true;
  }
  msg->assign(1, kMsgCompound);
  for (const std::string& part : parts) PutPart(msg, part);
  return true;
}

bool FileExchange::NextPart(int block, size_t room, bool block_allowed, std::string* msg, int* tag) {
  if (!queue_.empty()) {
    if (queue_.front().size() > room) return false;
    *msg = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }
  if (results_ok_.count > 0) {
    std::string run = ResultsOkMessage(results_ok_.first, results_ok_.count);
    if (run.size() > room) return false;
    *msg = std::move(run);
    results_ok_.count = 0;
    return true;
  }
  // Files go after all their offers, in order.
  if (OffersPending()) return NextOffer(block, room, msg, tag);
  if (!NextOutgoingMessage(block, room, block_allowed, msg)) return false;
  // One block at most in a message: its file bytes are counted by one tag.
  if (block_.bytes > 0 && *tag < 0) *tag = static_cast<int>(current_out_);
  return true;
}

bool FileExchange::NextOutgoingMessage(int block, size_t room, bool block_allowed, std::string* msg) {
  while (current_out_ < out_.size()) {
    OutFile& f = out_[current_out_];
    switch (f.state) {
      case OutState::kOffered:
        return false;  // its answer has not come yet
      case OutState::kEnded:
        ++current_out_;
        continue;
      case OutState::kAnswered:
        return room >= kFileEdgeBytes && StartOutgoing(&f, msg);
      case OutState::kStreaming:
        return NextBlock(&f, block, room, block_allowed, msg);
    }
  }
  return false;
}

bool FileExchange::NextBlock(OutFile* f, int block, size_t room, bool block_allowed, std::string* msg) {
  const int64_t want = std::min<int64_t>(block, f->file.size - f->sent);
  // A file that ends short while it is read ends there: room for its END too.
  if (room < kFileEdgeBytes || (want > 0 && (!block_allowed || static_cast<size_t>(want) + 1 > room)))
    return false;
  if (want <= 0) {
    *msg = EndOutgoing(f, false);
    return true;
  }
  block_.message.assign(1, kMsgBlock);
  block_.message.resize(1 + static_cast<size_t>(want));
  int64_t n = f->source.Read(block_.message.data() + 1, want);
  if (n < 0) {
    *msg = EndOutgoing(f, true);
    return true;
  }
  if (n == 0) {
    // The file got shorter since it was offered: it ends here.
    *msg = EndOutgoing(f, false);
    return true;
  }
  block_.message.resize(1 + static_cast<size_t>(n));
  f->crc = Crc32(f->crc, block_.message.data() + 1, static_cast<size_t>(n));
  f->sent += n;
  *msg = block_.message;
  block_.bytes = n;
  return true;
}

bool FileExchange::Acknowledged(int tag, int64_t count) {
  if (tag == kTagWithOffers) {
    sending_.payload_bytes += count;
    return true;
  }
  if (tag < 0 || static_cast<size_t>(tag) >= out_.size()) return false;
  OutFile& f = out_[static_cast<size_t>(tag)];
  f.acked += count;
  sending_.payload_bytes += count;
  if (static_cast<size_t>(tag) == current_out_ && f.state == OutState::kStreaming)
    sending_.file_done = reports_[f.report].resumed_at + f.acked;
  return true;
}

bool FileExchange::AllDecided() const {
  for (const OutFile& f : out_)
    if (reports_[f.report].outcome == Outcome::kPending) return false;
  if (peer_offer_count_ < 0 || static_cast<int64_t>(in_.size()) + over_limit_.count != peer_offer_count_)
    return false;
  for (const auto& [id, f] : in_)
    if (!f.resolved) return false;
  return true;
}

bool FileExchange::AllWent() const {
  for (const FileReport& r : reports_)
    if (r.outcome != Outcome::kDone && r.outcome != Outcome::kSkipped) return false;
  return true;
}

void FileExchange::SetOutcome(size_t report, Outcome outcome, const std::string& note) {
  const bool decided_now = reports_[report].outcome == Outcome::kPending;
  reports_[report].outcome = outcome;
  reports_[report].note = note;
  // A refused session has its one line, and nothing of the far side's to tell.
  if (decided_now && !refused_ && observer_ != nullptr) observer_->FileEnded(reports_[report]);
}

void FileExchange::End(const std::string& failure, bool refused) {
  refused_ = refused;
  if (over_limit_.count > 0)
    SetOutcome(over_limit_.report, Outcome::kRefused, "more than " + std::to_string(settings_.max_offers) + " offered at once");
  // The log says why, as the screen does.
  const std::string cut_off = failure.empty() || failure == kCutOff ? std::string(kCutOff) : std::string(kCutOff) + " (" + failure + ")";
  for (auto& [id, f] : in_)
    if (f.partial.handle >= 0) {
      CloseIncoming(&f, settings_.keep_partial);
      SetOutcome(f.report, Outcome::kFailed, settings_.keep_partial ? cut_off + ": partial kept" : cut_off);
    }
  for (OutFile& f : out_) f.source.Close();
  for (size_t i = 0; i < reports_.size(); ++i)
    if (reports_[i].outcome == Outcome::kPending) SetOutcome(i, Outcome::kFailed, cut_off);
  if (observer_ != nullptr && refused) observer_->SessionRefused(failure);
  else if (!failure.empty() && observer_ != nullptr) observer_->SessionFailed(failure);
}

}  // namespace vorn
