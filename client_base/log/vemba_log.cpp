#include "client_base/log/vemba_log.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "client_base/log/console_writer.h"
#include "client_base/log/file_writer.h"
#include "client_base/log/memory_writer.h"
#include "client_base/log/record.h"
#include "client_base/log/udp_writer.h"
#include "client_base/sys/os_thread.h"

namespace zindrok::log {
namespace {

struct Logger {
    Logger() {
        for (auto& m : masks) m.store(kDefaultMask, std::memory_order_relaxed);
    }
    // Read without the log lock by every log call.
    std::atomic<int32_t> masks[kModuleCount];
    // Guarded by g_log_lock.
    std::map<std::string, std::unique_ptr<Writer>> writers;
    MemoryWriter* memory = nullptr;
    std::string tag;
};

// Serialises the writers: every hand-over of a record and every change of the
// writer map happen under it. Constant-initialised, so it exists before any
// code runs and is never destroyed while the process logs.
std::mutex g_log_lock;

// The logger while logging is set up; null otherwise.
std::atomic<Logger*> g_logger{nullptr};
std::atomic<int> g_stack_level{0};

// Built once and never destroyed, so threads that log during process exit
// still find it.
Logger& instance() {
    static Logger* logger = new Logger;
    return *logger;
}

Logger* current() { return g_logger.load(std::memory_order_acquire); }

constexpr const char* kLogSource = "client_base/log/vemba_log.cpp";

void logInternal(int level, const char* function, const std::string& text) {
    if (isEnabled(level, mod::logInternal)) {
        log(level, mod::logInternal, text.c_str(), function, kLogSource, 0);
    }
}

int stackLevelForMask(int32_t mask) {
    switch (mask) {
        case 0:
            return 0;
        case kMaskFatal:
        case kMaskError:
            return 1;
        case kMaskWarn:
            return 2;
        case kMaskInfo:
            return 3;
        case kMaskDebug:
            return 4;
        default:
            return 6;
    }
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    while (true) {
        size_t pos = text.find(sep, start);
        if (pos == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

}  // namespace

bool isEnabled(int level, int module) {
    Logger* l = current();
    if (!l || module < 0 || module >= kModuleCount) return false;
    return (level & l->masks[module].load(std::memory_order_relaxed)) != 0;
}

char* format(char* buffer, size_t size, const char* fmt, ...) {
    if (!buffer || size == 0) return buffer;
    if (!fmt) {
        buffer[0] = '\0';
        return buffer;
    }
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(buffer, size, fmt, args);
    va_end(args);
    if (n < 0) buffer[0] = '\0';
    buffer[size - 1] = '\0';
    return buffer;
}

void log(int level, int module, const char* text, const char* function, const char* file,
         int line) {
    Logger* l = current();
    if (!l || module < 0 || module >= kModuleCount) return;
    Record r;
    r.time.now();
    r.thread_id = pr::current_os_thread_id();
    r.level = static_cast<uint8_t>(level);
    r.module = moduleName(module);
    r.function = function ? function : "";
    r.file = file ? file : "";
    r.line = line;
    r.text = text ? text : "";
    std::lock_guard<std::mutex> g(g_log_lock);
    r.tag = &l->tag;
    for (auto& [name, writer] : l->writers) writer->write(r);
}

int32_t getModuleLevel(int module) {
    Logger* l = current();
    if (!l || module < 0 || module >= kModuleCount) return 0;
    return l->masks[module].load(std::memory_order_relaxed);
}

bool setModuleLevel(int module, int32_t mask) {
    Logger* l = current();
    if (!l || module < 0 || module >= kModuleCount) return false;
    l->masks[module].store(mask, std::memory_order_relaxed);
    if (module == mod::pj) g_stack_level.store(stackLevelForMask(mask), std::memory_order_relaxed);
    return true;
}

bool setAllLevels(int32_t mask) {
    if (!current()) return false;
    for (int i = 0; i < kModuleCount; ++i) setModuleLevel(i, mask);
    return true;
}

int parseModuleName(const std::string& name) {
    for (int i = 0; i < kModuleCount; ++i) {
        if (name == moduleName(i)) return i;
    }
    return -1;
}

int32_t levelMaskFromString(const std::string& word) {
    static const struct {
        const char* word;
        int32_t mask;
    } kWords[] = {{"trace", kMaskTrace}, {"debug", kMaskDebug}, {"info", kMaskInfo},
                  {"warn", kMaskWarn},   {"error", kMaskError}, {"fatal", kMaskFatal}};
    for (const auto& w : kWords) {
        if (strcasecmp(word.c_str(), w.word) == 0) return w.mask;
    }
    return kMaskAll;
}

const char* levelName(int level) {
    switch (level) {
        case kTrace:
            return "TRACE";
        case kDebug:
            return "DEBUG";
        case kInfo:
            return "INFO";
        case kWarn:
            return "WARN";
        case kError:
            return "ERROR";
        case kFatal:
            return "FATAL";
        default:
            return "Unknown";
    }
}

bool configFromString(const std::string& text) {
    if (!current()) return false;
    for (const std::string& item : split(text, ',')) {
        std::vector<std::string> parts = split(item, '=');
        if (parts.size() == 2) {
            configFromString(parts[0], parts[1]);
        } else if (isEnabled(kError, mod::logInternal)) {
            char buf[kLineBufferSize];
            format(buf, sizeof buf, "%s: Invalid log level '%s'.", "zindrok::log::configFromString",
                   item.c_str());
            log(kError, mod::logInternal, buf, "zindrok::log::configFromString", kLogSource, 0);
        }
    }
    return true;
}

bool configFromString(const std::string& key, const std::string& value) {
    if (!current()) return false;
    if (key == "writer") {
        addWriter(value);
        return true;
    }
    int32_t mask = levelMaskFromString(value);
    if (key == "all") {
        setAllLevels(mask);
        return true;
    }
    int module = parseModuleName(key);
    if (module < 0) {
        if (isEnabled(kError, mod::logInternal)) {
            char buf[kLineBufferSize];
            format(buf, sizeof buf, "%s: Invalid log module '%s'.",
                   "zindrok::log::configFromString", key.c_str());
            log(kError, mod::logInternal, buf, "zindrok::log::configFromString", kLogSource, 0);
        }
        return false;
    }
    setModuleLevel(module, mask);
    return true;
}

bool addWriter(const std::string& requested) {
    if (!current() || requested.empty()) return false;
    std::string name = requested;
    if (name == "cerr") name = "stderr";
    if (name == "cout") name = "stdout";

    std::string host;
    uint16_t port = 0;
    Writer* writer;
    FileWriter* file = nullptr;
    if (name == "stderr" || name == "stdout") {
        writer = new ConsoleWriter(name);
    } else if (UDPWriter::parseTarget(name, &host, &port)) {
        writer = new UDPWriter(host, port);
    } else {
        file = new FileWriter(name.c_str());
        writer = file;
    }
    if (!addWriter_(writer, name)) return false;
    if (!file) return true;

    // The writer belongs to the logger now: look at it under the log lock,
    // in case another thread removed it meanwhile.
    int64_t space = 0;
    int32_t error = 0;
    {
        std::lock_guard<std::mutex> g(g_log_lock);
        Logger* l = current();
        auto it = l ? l->writers.find(name) : decltype(l->writers)::iterator{};
        if (!l || it == l->writers.end() || it->second.get() != file) return true;
        space = file->freeSpace();
        error = file->lastError();
    }
    const char* function = "zindrok::log::addWriter";
    logInternal(kDebug, function,
                "Log file: '" + name + "', available space in bytes: " + std::to_string(space));
    if (error != 0) {
        const char* text = strerror(error);
        logInternal(kError, function,
                    "Log file: last error code = " + std::to_string(error) + " '" +
                        (text && *text ? text : "[UNKNOWN] Cannot interpret error code") + "'");
    }
    bool low = space < FileWriter::kMinFreeBytes;
    if (low) logInternal(kWarn, function, "Log file: less than 2 MB, bail out");
    if (error != 0 || low) {
        removeWriter(name);
        return false;
    }
    return true;
}

bool addWriter_(Writer* writer, const std::string& name) {
    if (!writer) return false;
    if (!current()) {
        delete writer;
        return false;
    }
    if (!writer->init()) {
        int32_t error = writer->lastError();
        const char* text = strerror(error);
        logInternal(
            kError, "zindrok::log::addWriter_",
            "Log file: '" + name + "', cannot init(), error = '" + (text ? text : "") + "'");
        delete writer;
        return false;
    }
    std::unique_ptr<Writer> owned(writer);
    std::lock_guard<std::mutex> g(g_log_lock);
    Logger* l = current();
    if (!l) return false;
    return l->writers.emplace(name, std::move(owned)).second;
}

bool removeWriter(const std::string& name) {
    Logger* l = current();
    if (!l || name.empty()) return false;
    std::unique_ptr<Writer> removed;
    {
        std::lock_guard<std::mutex> g(g_log_lock);
        auto it = l->writers.find(name);
        if (it == l->writers.end()) return false;
        if (it->second.get() == l->memory) l->memory = nullptr;
        removed = std::move(it->second);
        l->writers.erase(it);
    }
    return true;
}

std::vector<std::string> writerNames() {
    std::vector<std::string> names;
    Logger* l = current();
    if (!l) return names;
    std::lock_guard<std::mutex> g(g_log_lock);
    for (const auto& [name, writer] : l->writers) names.push_back(name);
    return names;
}

std::vector<std::pair<int, std::string>> memoryEntries() {
    std::vector<std::pair<int, std::string>> entries;
    Logger* l = current();
    if (!l) return entries;
    std::lock_guard<std::mutex> g(g_log_lock);
    if (l->memory) entries.assign(l->memory->entries().begin(), l->memory->entries().end());
    return entries;
}

bool setTag(const std::string& tag) {
    Logger* l = current();
    if (!l) return false;
    std::lock_guard<std::mutex> g(g_log_lock);
    l->tag = tag;
    return true;
}

int stackLogLevel() { return current() ? g_stack_level.load(std::memory_order_relaxed) : 0; }

void stackLog(int stack_level, const char* text) {
    if (!current()) return;
    int level;
    switch (stack_level) {
        case 1:
            level = kError;
            break;
        case 2:
            level = kWarn;
            break;
        case 3:
            level = kInfo;
            break;
        case 4:
            level = kDebug;
            break;
        default:
            level = kTrace;
            break;
    }
    char buf[kLineBufferSize];
    format(buf, sizeof buf, "L%d %s", stack_level, text ? text : "");
    log(level, mod::pj, buf, "", "", 0);
}

void initialize(const ConfigLookup& config) {
    Logger& l = instance();
    Logger* expected = nullptr;
    if (!g_logger.compare_exchange_strong(expected, &l, std::memory_order_acq_rel)) return;
    g_stack_level.store(2, std::memory_order_relaxed);
    if (config) {
        std::string text = config("log.config");
        if (!text.empty()) configFromString(text);
        setTag(config("name"));
    }
    bool empty;
    {
        std::lock_guard<std::mutex> g(g_log_lock);
        empty = l.writers.empty();
    }
    if (empty) addWriter("stdout");
    auto* memory = new MemoryWriter(kMemoryWriterCapacity, "MemWriter");
    if (addWriter_(memory, "MemWriter")) {
        std::lock_guard<std::mutex> g(g_log_lock);
        auto it = l.writers.find("MemWriter");
        if (it != l.writers.end() && it->second.get() == memory) l.memory = memory;
    }
    setModuleLevel(mod::logInternal, kMaskTrace);
}

void uninit() {
    Logger* l = g_logger.exchange(nullptr, std::memory_order_acq_rel);
    if (!l) return;
    std::map<std::string, std::unique_ptr<Writer>> writers;
    std::lock_guard<std::mutex> g(g_log_lock);
    writers.swap(l->writers);
    l->memory = nullptr;
    writers.clear();
}

}  // namespace zindrok::log
