/*
 * Installs the real host and runs the calling program on it.
 */
#include "call/callrun.h"
#include "call/vorncall.h"
#include "platform/realhost.h"
#include "util/infooptions.h"

int main(int argc, char** argv) {
  vorn::RealHost host(argc, argv);
  vorn::SetHost(&host);
  vorn::CallRun run;
  // Returns before Start, so no Stop is owed.
  if (vorn::AnswerInfoOption("vorncall", vorn::kCallUsage)) return 0;
  host.Start();
  int status = vorn::VornCallMain();
  host.Stop();
  return status;
}
