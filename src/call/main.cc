#include "call/vorncall.h"
#include "platform/realhost.h"

int main(int argc, char** argv) {
  vorn::RealHost host(argc, argv);
  vorn::SetHost(&host);
  host.Start();
  int status = vorn::VornCallMain();
  host.Stop();
  return status;
}
