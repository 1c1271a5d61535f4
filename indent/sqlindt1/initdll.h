// The library's load entry.
#pragma once

#include <cstdint>

#include "sqlindt1/plugin.h"

// Called by the platform loader on process and thread attach and detach.  The
// library holds nothing, so there is nothing to set up or release: it answers
// 1 (success) for every reason.
extern "C" int32_t SQLINDT1_CALL LibMain(void *instance, uint32_t reason, void *load_context);
