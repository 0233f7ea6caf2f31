#include "link/vornlink.h"
#include "platform/realhost.h"

int main(int argc, char** argv) {
  vorn::RealHost host(argc, argv);
  vorn::SetHost(&host);
  host.StartWithoutScreen();
  return vorn::VornLinkMain();
}
