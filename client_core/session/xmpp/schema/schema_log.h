// Log lines of the schema layer (version check, parse refusals). Kept behind one
// function so the schema does not care which log backend is linked.
#pragma once

namespace zindrok::xmpp::detail {

// Level bits and module indices of the process log.
inline constexpr int kLogInfo = 4;
inline constexpr int kLogError = 16;
inline constexpr int kModuleInit = 14;
inline constexpr int kModuleProtobuf = 31;

void schemaLog(int level, int module, const char* function, const char* file, int line,
               const char* format, ...) __attribute__((format(printf, 6, 7)));

}  // namespace zindrok::xmpp::detail
