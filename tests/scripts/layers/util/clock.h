// A lower layer that reaches up: the layer check must refuse this include.
#pragma once

#include "platform/host.h"
#include "screen/screen.h"
