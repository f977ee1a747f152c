#pragma once

#include <cstdint>

namespace zindrok::pr {

// The kernel's id of the calling thread (what ps and /proc show), read once per
// thread. Logging stamps it on every line, so it lives below the log.
uint32_t current_os_thread_id();

}  // namespace zindrok::pr
