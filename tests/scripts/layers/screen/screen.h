// A layer that builds on the one below it: the layer check lets this pass.
#pragma once

#include "util/timing.h"
