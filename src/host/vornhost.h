// Vorn Host, the answering program: start-up, status screen and the run.
#pragma once

namespace vorn {

// Runs the program on TheHost(); returns the process exit status.
int VornHostMain();

}  // namespace vorn
