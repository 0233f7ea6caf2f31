// The types of the messages on a reliable channel, all in one place so that
// a new one cannot take a letter already used: the first byte of a message
// says which it is.
#pragma once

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

}  // namespace vorn
