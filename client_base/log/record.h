// One log call's record, lent to the writers for the duration of the call.
#pragma once

#include <cstdint>
#include <string>

#include "client_base/sys/time_val.h"

namespace zindrok::log {

struct Record {
    pr::time_val time;
    int32_t process_tag = 0;  // printed when no tag is set
    uint32_t thread_id = 0;   // OS id of the logging thread
    uint8_t level = 0;
    const char* module = "";
    const char* function = "";
    const char* file = "";
    int line = 0;
    const char* text = "";
    const std::string* tag = nullptr;  // the logger's tag; null or empty: none

    // The line that console, file and UDP writers send:
    // "2026 03 05 09:04:07.045 [0.1234]                <pr.ERROR> text\n".
    std::string toString() const;
    // The memory writer's shorter form: "<sec>:<msec> [tid] <module> text",
    // cut to 1024 characters ending in "..." when longer.
    std::string toMemoryString() const;
};

}  // namespace zindrok::log
