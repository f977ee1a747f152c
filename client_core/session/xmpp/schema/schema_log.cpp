#include "client_core/session/xmpp/schema/schema_log.h"

#include <cstdarg>
#include <cstdio>

namespace zindrok::xmpp::detail {

void schemaLog(int level, int module, const char* function, const char* file, int line,
               const char* format, ...) {
    (void)module;
    (void)function;
    (void)file;
    (void)line;
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s %s\n", level >= kLogError ? "ERROR" : "INFO", text);
}

}  // namespace zindrok::xmpp::detail
