// The singleton pattern moved to client_base/util/singleton.h; this name
// stays until the last include of it is gone.
#pragma once

#include "client_base/util/singleton.h"
