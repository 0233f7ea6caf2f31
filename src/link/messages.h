// The messages on a reliable channel: their types, all in one place so that
// a new one cannot take a letter already used (the first byte of a message
// says which it is), their codes, and how their parts are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

constexpr char kMsgOffer = 'O';
constexpr char kMsgOffersEnd = 'Z';
constexpr char kMsgAnswer = 'A';
constexpr char kMsgStart = 'S';
// A file's block: its type, then the bytes. DATA holding one goes folded
// (version 3), a byte shorter.
constexpr char kMsgBlock = 'B';
constexpr char kMsgEnd = 'E';
constexpr char kMsgStop = 'X';
constexpr char kMsgResult = 'R';
// Version 3: several messages in one, each part its length and its bytes.
constexpr char kMsgCompound = 'C';
// Version 6: the proof of the password, the first message each way.
constexpr char kMsgProof = 'W';
// Version 7: a small file's offer with the whole file, and the ok results
// of files one after another in one message.
constexpr char kMsgSmallFile = 'F';
constexpr char kMsgResultsOk = 'r';

// Answers to an offer.
constexpr int kAnswerAccept = 0;
constexpr int kAnswerResume = 1;
constexpr int kAnswerExists = 2;
constexpr int kAnswerRefused = 3;
constexpr int kAnswerCannotCreate = 4;

// How a file ended on the sending side.
constexpr int kEndComplete = 0;
constexpr int kEndAborted = 1;

// Results of a file on the receiving side.
constexpr int kResultOk = 0;
constexpr int kResultWriteFailed = 1;
constexpr int kResultBadChecksum = 2;
constexpr int kResultSenderAborted = 3;
constexpr int kResultCannotStore = 4;

// A compound part's length takes one byte below this, else two.
constexpr size_t kShortPart = 0x80;
constexpr size_t kLongestPartLength = 2;

// A message of type about file id.
std::string Message(char type, uint32_t id);
// An answer or a result: the file and its code.
std::string Message(char type, uint32_t id, int code);

// Version 7 numbers: 7 bits a byte, the lowest first, the top bit set on all but the last.
void PutVarint(std::string* m, uint64_t v);
// The number at *at, which moves past it; false when it runs past the end or past 64 bits.
bool TakeVarint(const std::string& m, size_t* at, uint64_t* v);
// A step either way as a small number: 0, -1, 1, -2, ... as 0, 1, 2, 3, ...
uint64_t Zigzag(int64_t v);
int64_t Unzigzag(uint64_t v);

// Appends part to a compound, its length first.
void PutPart(std::string* compound, const std::string& part);
// The length of the part at *at, which moves past it; false when it runs past the end.
bool TakePartLength(const std::string& compound, size_t* at, size_t* length);

// The ok results of count files from first on (version 7).
std::string ResultsOkMessage(uint32_t first, uint32_t count);

// What the log says of a file the far side answered or ended with code ("" for none).
const char* AnswerNote(int answer);
const char* ResultNote(int result);

}  // namespace vorn
