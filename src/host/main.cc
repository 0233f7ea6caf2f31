/*
 * Runs the answering program between the real host's start and stop.
 */
#include "host/hostrun.h"
#include "host/vornhost.h"
#include "platform/realhost.h"
#include "util/infooptions.h"

int main(int argc, char** argv) {
  vorn::RealHost host(argc, argv);
  vorn::SetHost(&host);
  vorn::HostRun run;
  // Returns before Start, so no Stop is due.
  if (vorn::AnswerInfoOption("vornhost", vorn::kHostUsage)) return 0;
  host.Start();
  int status = vorn::VornHostMain();
  host.Stop();
  return status;
}
