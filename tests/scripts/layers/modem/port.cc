// A tool that opens its own device: the layer check must refuse the system's
// header here, and let the C++ library's and libsodium's pass.
#include <sodium.h>
#include <termios.h>

#include <string>

#include "platform/host.h"
