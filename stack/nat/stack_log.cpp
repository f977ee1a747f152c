#include "stack/nat/stack_log.h"

#include <cstdarg>
#include <cstdio>

#include "client_base/log/vemba_log.h"

namespace stack::nat {

void log_stack(int level, const char* format, ...) {
    if (zindrok::log::stackLogLevel() < level) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    zindrok::log::stackLog(level, text);
}

}  // namespace stack::nat
