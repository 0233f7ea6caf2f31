#include "host/vornhost.h"
#include "platform/realhost.h"

int main(int argc, char** argv) {
  vorn::RealHost host(argc, argv);
  vorn::SetHost(&host);
  host.Start();
  int status = vorn::VornHostMain();
  host.Stop();
  return status;
}
