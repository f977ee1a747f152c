// The logger: per-module level masks, the configuration string, and the hand
// over of every log record to the registered writers.
//
// Logging a line (any thread):
//     ZK_LOG_WARN(messaging, "queue of %s is full (%zu)", name, size);
//     ZK_LOG(level, module_id, "...", ...);   // level and module as values
// The macros test the module's mask first (a disabled call costs one pointer
// and one mask load), then format into a 4096-byte stack buffer and call log().
//
// Configuration string: items separated by ",", each "key=value". Key "all"
// sets every module, a module name sets that module, "writer" adds a writer
// ("stdout", "stderr" / "cout", "cerr", "host:port" or a dotted IPv4 address
// for UDP, anything else is a file path). Values are level words (table in
// levelMaskFromString). Example: "all=warn,jingle=debug,writer=log.txt".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client_base/log/modules.h"

namespace zindrok::log {

class Writer;

// Levels are single bits; a module's setting is a mask of them.
enum Level : uint8_t {
    kTrace = 1,
    kDebug = 2,
    kInfo = 4,
    kWarn = 8,
    kError = 16,
    kFatal = 32,
};

// Masks of the level words.
inline constexpr int32_t kMaskTrace = 63;
inline constexpr int32_t kMaskDebug = 62;
inline constexpr int32_t kMaskInfo = 60;
inline constexpr int32_t kMaskWarn = 56;
inline constexpr int32_t kMaskError = 48;
inline constexpr int32_t kMaskFatal = 32;
inline constexpr int32_t kMaskAll = 255;
// Every module's mask before configuration.
inline constexpr int32_t kDefaultMask = kMaskWarn;

// Size of the buffer that log calls format into.
inline constexpr size_t kLineBufferSize = 4096;

// Capacity of the memory writer that initialize() registers.
inline constexpr unsigned kMemoryWriterCapacity = 500;

// True when logging is set up and `level` is in the module's mask.
bool isEnabled(int level, int module);

// printf-style formatting into `buffer`, cut to size - 1 characters and always
// terminated. Returns `buffer`.
char* format(char* buffer, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Hands a record to every writer (in name order) when logging is set up. Does
// not test the module mask; callers test isEnabled first.
void log(int level, int module, const char* text, const char* function, const char* file, int line);

int32_t getModuleLevel(int module);  // 0 when not set up or out of range
bool setModuleLevel(int module, int32_t mask);
bool setAllLevels(int32_t mask);
// The module's id, or -1 when there is no module of that name.
int parseModuleName(const std::string& name);
int32_t levelMaskFromString(const std::string& word);
const char* levelName(int level);

// Applies a whole configuration string; false only when logging is not set up.
bool configFromString(const std::string& text);
// Applies one item.
bool configFromString(const std::string& key, const std::string& value);

// Adds a writer by name (see the file comment); false when refused.
bool addWriter(const std::string& name);
bool removeWriter(const std::string& name);
// Registers an already built writer; the logger owns it afterwards, or
// deletes it when refused (init failed, or the name is taken).
bool addWriter_(Writer* writer, const std::string& name);
// Names of the registered writers, in name order.
std::vector<std::string> writerNames();
// Copies of the memory writer's entries (level, text), newest first; empty
// when no memory writer is registered.
std::vector<std::pair<int, std::string>> memoryEntries();

bool setTag(const std::string& tag);

// The level of the network stack's own log output (stack/), which follows
// module "pj": 0 none, 1 errors ... 6 everything. 0 when not set up.
int stackLogLevel();
// Log output of the network stack at its level (1 error, 2 warning, 3 info,
// 4 debug, other trace), written as "L<level> <text>" on module "pj". The
// caller filters by stackLogLevel().
void stackLog(int stack_level, const char* text);

// Reads one configuration key ("" when absent). The start-up hands the
// configuration backend in through this.
using ConfigLookup = std::function<std::string(const std::string& key)>;

// Sets logging up: reads "log.config" and "name" (the tag) through `config`
// when given, adds "stdout" when no writer was configured, registers the
// memory writer "MemWriter", and enables every level of "logInternal".
void initialize(const ConfigLookup& config = {});
// Deletes every writer and takes logging down; module masks are kept for a
// later initialize. Call when no other thread logs any more.
void uninit();

}  // namespace zindrok::log

// Logs when `level` is enabled for `module_id` (both values).
#define ZK_LOG(level, module_id, ...)                                                     \
    do {                                                                                  \
        if (::zindrok::log::isEnabled((level), (module_id))) {                            \
            char zk_log_buffer_[::zindrok::log::kLineBufferSize];                         \
            ::zindrok::log::format(zk_log_buffer_, sizeof zk_log_buffer_, __VA_ARGS__);   \
            ::zindrok::log::log((level), (module_id), zk_log_buffer_, __func__, __FILE__, \
                                __LINE__);                                                \
        }                                                                                 \
    } while (0)

// Level-specific forms taking the module's bare name: ZK_LOG_INFO(pr, "...").
#define ZK_LOG_TRACE(module, ...) \
    ZK_LOG(::zindrok::log::kTrace, ::zindrok::log::mod::module, __VA_ARGS__)
#define ZK_LOG_DEBUG(module, ...) \
    ZK_LOG(::zindrok::log::kDebug, ::zindrok::log::mod::module, __VA_ARGS__)
#define ZK_LOG_INFO(module, ...) \
    ZK_LOG(::zindrok::log::kInfo, ::zindrok::log::mod::module, __VA_ARGS__)
#define ZK_LOG_WARN(module, ...) \
    ZK_LOG(::zindrok::log::kWarn, ::zindrok::log::mod::module, __VA_ARGS__)
#define ZK_LOG_ERROR(module, ...) \
    ZK_LOG(::zindrok::log::kError, ::zindrok::log::mod::module, __VA_ARGS__)
#define ZK_LOG_FATAL(module, ...) \
    ZK_LOG(::zindrok::log::kFatal, ::zindrok::log::mod::module, __VA_ARGS__)
