// The file exchange of one session: the offers both ways, the answers to
// them, each file's start, blocks, end and result, and what became of every
// file. It owns the files sent and received (through files.h), the queue of
// its messages and the reports; the session carries its messages over the link.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "link/files.h"

namespace vorn {

// What a session or file cut off without a reason of its own is said to be.
constexpr char kCutOff[] = "cut off";
// The most offers one batch may hold; each keeps its name (at most
// kMaxReceivedName bytes) until the session ends.
constexpr size_t kMaxOffers = 100000;
// The version that sends small files whole with their offers.
constexpr int kSmallFilesVersion = 7;
// Version 7: a file this small goes whole with its offer (its start, end and
// answer are then never sent), and one whose name is no longer than this.
constexpr int64_t kSmallFileMost = 1024;
constexpr size_t kSmallFileNameMost = 255;
// The tag of a message's file bytes that went with their offers (several
// files' in one message): they count for the sending figures, no file's own.
constexpr int kTagWithOffers = -2;

// A file this side sends: where it is and what it is offered as.
struct SendFile {
  std::string path;  // host path
  std::string name;  // the name offered to the peer
  int64_t size = 0;
  int64_t mtime_sec = 0;
};

// What the exchange of files is told by the settings of the session.
struct FileSettings {
  std::string receive_dir;  // host path of an existing directory
  bool overwrite = false;
  bool keep_partial = false;
  bool resume = false;
  size_t max_offers = kMaxOffers;  // offers of the far side kept; the rest are refused
};

enum class Outcome { kPending, kDone, kSkipped, kRefused, kFailed };

// What became of one file, for the summary.
struct FileReport {
  bool outgoing = false;
  std::string name;       // as offered (outgoing) or as stored (incoming)
  int64_t size = 0;
  int64_t resumed_at = 0;  // bytes already there from an earlier call
  Outcome outcome = Outcome::kPending;
  std::string note;  // why it was skipped, refused or failed
};

// What one direction is doing, for the display.
struct DirectionProgress {
  std::string file;
  int64_t file_size = 0;
  int64_t file_done = 0;      // sending: acknowledged by the far side; receiving: stored
  int64_t payload_bytes = 0;  // file bytes moved so far (sending: acknowledged ones only)
  int64_t line_bytes = 0;     // bytes that went over the line that way
  int64_t errors = 0;         // damaged or lost frames made good
  int block = 0;              // the data block size in use
};

// Told what the session decides as it decides it; the layer above keeps the
// log. It must outlive the session, whose end (even by its destructor) tells it.
class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  // A file's end is decided: once per file, with what became of it.
  virtual void FileEnded(const FileReport& report) = 0;
  // The session ended failed, for this reason.
  virtual void SessionFailed(const std::string& why) = 0;
  // The password refused the session: the one thing said of it.
  virtual void SessionRefused(const std::string& line) = 0;
};

class FileExchange {
 public:
  // version: the highest this side speaks (compound messages from 3, small
  // files whole with their offers from 7). observer (may be null) must outlive the exchange.
  FileExchange(const FileSettings& settings, int version, std::vector<SendFile> files, SessionObserver* observer);

  // The offers of every file and the count of them go once the link is up,
  // after what is queued before them; small_files: the far side speaks the
  // version of small files sent whole with their offers.
  void QueueOffers(bool small_files);
  // A message of the far side's; a compound's parts each in turn.
  void OnMessage(const std::string& msg);
  // The link reads each message first (a part of a compound too) and takes
  // it when guard says so: the proof of the password, before any file's.
  void GuardWith(std::function<bool(const std::string&)> guard) { guard_ = std::move(guard); }
  // A message of the link's, queued before what the files have to say.
  void QueueFirst(std::string msg) { queue_.push_back(std::move(msg)); }
  // The far side did what ends the session: why; empty while it has not.
  const std::string& Fatal() const { return fatal_; }

  // The next message to send: what is queued first, then the files' own.
  // With compound_most above 0, what is ready now goes packed into one
  // compound of at most that many bytes. tag is the file whose bytes it
  // carries, -1 when none; BlockBytes() says how many.
  bool NextMessage(int block, size_t compound_most, std::string* msg, int* tag);
  int64_t BlockBytes() const { return block_.bytes; }
  // count bytes of the file tagged tag are acknowledged; false when the tag is no file's.
  bool Acknowledged(int tag, int64_t count);

  // True when every message is sent: none queued, every file taken.
  bool AllSent() const {
    return queue_.empty() && results_ok_.count == 0 && !OffersPending() && current_out_ >= out_.size();
  }
  // True when every file both ways has its end decided and every offer of the far side's has come.
  bool AllDecided() const;
  // True when every file went in full or was skipped by rule.
  bool AllWent() const;
  // The session ends (failure empty when it went well): what is open is closed, what is pending failed.
  // Refused by the password, the observer is told that line and nothing of the files.
  void End(const std::string& failure, bool refused = false);

  const DirectionProgress& Sending() const { return sending_; }
  const DirectionProgress& Receiving() const { return receiving_; }
  // The figures of each direction, for the link to fill in its own.
  DirectionProgress* SendingFigures() { return &sending_; }
  DirectionProgress* ReceivingFigures() { return &receiving_; }
  const std::vector<FileReport>& Reports() const { return reports_; }
  // Compound messages this side could not read to their end (a part with a bad length).
  int64_t BadMessages() const { return bad_messages_; }

 private:
  enum class OutState { kOffered, kAnswered, kStreaming, kEnded };
  struct OutFile {
    SendFile file;
    OutState state = OutState::kOffered;
    int answer = -1;
    ResumePoint resume;  // where the far side has the file up to
    SendFileSource source;
    int64_t sent = 0;
    int64_t acked = 0;  // of what was sent, acknowledged by the far side
    uint32_t crc = 0;
    size_t report = 0;
  };
  struct InFile {
    uint32_t id = 0;
    std::string plain;
    Partial partial;  // while it is received
    int64_t size = 0;
    int64_t mtime_sec = 0;
    int answer = -1;
    ResumePoint resume;  // the partial the resume offer was made for
    int64_t received = 0;
    uint32_t crc = 0;
    bool resolved = false;
    bool failed = false;  // discard its data until its end
    size_t report = 0;
  };
  // The far side's offers beyond those kept: refused, and counted in one report.
  struct OverLimit {
    int64_t count = 0;
    size_t report = 0;
  };

  // An offer as it came, plain or with its whole file.
  struct OfferFields {
    uint32_t id = 0;
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    std::string name;
  };
  // Ok results of files one after another, told in one message (version 7).
  struct ResultRun {
    uint32_t first = 0;
    uint32_t count = 0;
  };
  // The offers to send, made one at a time as they go (a small file's read
  // only then): the next file's, and the one made that did not fit yet.
  struct OfferQueue {
    bool open = false;
    bool small_files = false;
    size_t next = 0;  // out_.size(): the end of offers is next; past it, all went
    std::string made;
    int64_t made_bytes = 0;  // of file bytes in made
    int64_t last_mtime_sec = 0;  // of the last small file offered, each time told as a step from it
  };

  void OnCompound(const std::string& msg);
  void OnOffersEnd(const std::string& msg);
  void OnOffer(const std::string& msg);
  void OnSmallFile(const std::string& msg);
  void OnResultsOk(const std::string& msg);
  // An offer, with its file's bytes when they came with it.
  void TakeOffer(const OfferFields& offer, const std::string* content);
  // A small file that came whole with its offer is stored at once: its result is its answer.
  void StoreSmallFile(InFile* f, const std::string& content);
  // The file received in full: checked, dated, renamed into place, its result told.
  void FinishIncoming(InFile* f, int64_t size);
  void QueueResultOk(uint32_t id);
  // The outgoing file's end as the far side's result says (id checked).
  void ResultOfOutgoing(uint32_t id, int result);
  // The next offer (or the end of offers), when it takes at most room bytes.
  bool NextOffer(int block, size_t room, std::string* msg, int* tag);
  bool OffersPending() const { return offers_.open && offers_.next <= out_.size(); }
  // An offer of the file i, with the whole file when it is small for the block in use.
  void MakeOffer(size_t i, int block);
  void OnAnswer(const std::string& msg);
  void OnStart(const std::string& msg);
  void OnBlock(const std::string& msg);
  void OnEnd(const std::string& msg);
  void OnStop(const std::string& msg);
  void OnResult(const std::string& msg);
  // One message that takes at most room bytes, with block_allowed possibly a block.
  bool NextPart(int block, size_t room, bool block_allowed, std::string* msg, int* tag);
  bool NextOutgoingMessage(int block, size_t room, bool block_allowed, std::string* msg);
  // The next block of a file being sent, or its END.
  bool NextBlock(OutFile* f, int block, size_t room, bool block_allowed, std::string* msg);
  bool StartOutgoing(OutFile* f, std::string* msg);
  std::string EndOutgoing(OutFile* f, bool aborted);
  void SetOutcome(size_t report, Outcome outcome, const std::string& note);
  std::string AnswerOffer(InFile* f, uint64_t offered_size, bool impossible_size) const;
  void RefuseOverLimit(uint32_t id);
  void FailIncoming(InFile* f, const std::string& note, int result);
  void CloseIncoming(InFile* f, bool keep);
  InFile* Incoming(uint32_t id);

  FileSettings settings_;
  bool reads_compounds_;
  bool reads_small_files_;
  SessionObserver* observer_;
  std::function<bool(const std::string&)> guard_;
  bool refused_ = false;
  ReceiveDirectory receive_dir_;
  std::deque<std::string> queue_;  // messages waiting for the window, before any file data
  ResultRun results_ok_;  // waiting to go after the queue (version 7)
  OfferQueue offers_;
  // The far side's small files come with their times as steps from the last one's.
  int64_t peer_last_mtime_sec_ = 0;
  std::vector<OutFile> out_;
  size_t current_out_ = 0;
  std::map<uint32_t, InFile> in_;
  std::set<std::string_view> names_taken_;  // plain names of in_, once each
  int64_t peer_offer_count_ = -1;
  OverLimit over_limit_;
  std::optional<uint32_t> streaming_in_;  // the file whose blocks are coming, after its START
  // The block message made last (its buffer kept for the next), and the file bytes in it.
  struct MadeBlock {
    std::string message;
    int64_t bytes = 0;
  } block_;
  int64_t bad_messages_ = 0;
  DirectionProgress sending_;
  DirectionProgress receiving_;
  std::vector<FileReport> reports_;
  std::string fatal_;
};

}  // namespace vorn
