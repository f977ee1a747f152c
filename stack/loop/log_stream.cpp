#include "stack/loop/log_stream.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace stack::loop {
namespace {

constexpr size_t kLineSize = 4096;

std::mutex g_lock;
std::unique_ptr<LogStream> g_stream;     // guarded by g_lock
std::atomic<int> g_threshold{kLogNone};  // read without the lock to skip formatting

}  // namespace

void setLogStream(std::unique_ptr<LogStream> stream, int least) {
    std::unique_ptr<LogStream> previous;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        previous = std::move(g_stream);
        g_stream = std::move(stream);
        g_threshold = g_stream ? least : kLogNone;
    }
}

int logThreshold() { return g_threshold; }

bool logEnabled(int severity) { return severity < kLogNone && severity >= g_threshold; }

void logLine(int severity, const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0) return;
    size_t size = std::min(static_cast<size_t>(length), sizeof line - 2);
    line[size++] = '\n';
    line[size] = '\0';

    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_stream || !logEnabled(severity)) return;
    size_t written = 0;
    int error = 0;
    g_stream->write(line, size, &written, &error);
}

}  // namespace stack::loop
