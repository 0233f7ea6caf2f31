// The activity log and the orderly end of the program.
#pragma once

namespace vorn {

// Ends the program in order, from any point of the run: the clock stopped,
// the closing window ("Thanks for using Vorn Host!" or "... Vorn Call!") for
// about two seconds, the screen wiped, the cursor shown again at row 1,
// column 1, then the process ends. Does not return.
[[noreturn]] void EndProgram();

}  // namespace vorn
