// Which of the two programs is running.
//
// Vorn Host and Vorn Call share the session code, which differs between them
// in texts, keys and a few rules; the shared code asks here which one it serves.
#pragma once

namespace vorn {

enum class Program { kHost, kCall };

// The running program; Vorn Host until set.
Program CurrentProgram();
void SetCurrentProgram(Program program);

}  // namespace vorn
