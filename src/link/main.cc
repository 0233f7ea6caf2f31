/*
 * Installs a host and a utility state that live until main returns, then runs VornLinkMain.
 */
#include "link/vornlink.h"
#include "platform/realhost.h"
#include "util/runstate.h"

int main(int argc, char** argv) {
  vorn::RealHost host(argc, argv);
  vorn::SetHost(&host);
  vorn::UtilState run;
  vorn::UseUtilState(&run);
  host.StartWithoutScreen();
  return vorn::VornLinkMain();
}
