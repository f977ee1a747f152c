// The one way the stack's own code (stack/loop, stack/xmpp) logs: each line
// goes to a single stream that the program installs, together with the least
// severity it wants to hear. Without a stream nothing is written.
//
//     STACK_LOG(stack::loop::kLogError, "TLS: bad host name '%s'", host.c_str());
//
// Thread: any. Installing a stream and writing a line hold one lock, so a
// stream is never written by two threads at once nor deleted while written.
#pragma once

#include <cstddef>
#include <memory>

namespace stack::loop {

enum LogSeverity : int {
    kLogSensitive = 0,  // may carry secrets: masked by the code that logs it
    kLogVerbose = 1,
    kLogInfo = 2,
    kLogWarning = 3,
    kLogError = 4,
    kLogNone = 5,  // as a threshold: nothing is written
};

// Where the lines go. Each write is one whole line ending in "\n".
class LogStream {
  public:
    virtual ~LogStream() = default;
    // Takes `length` bytes; `written` gets how many were taken and `error`
    // 0 or an error code. False when the stream refused them.
    virtual bool write(const void* data, size_t length, size_t* written, int* error) = 0;
};

// Installs `stream` (null: none) for the lines of `least` and above; the
// stream installed before is deleted.
void setLogStream(std::unique_ptr<LogStream> stream, int least);
// The installed threshold; kLogNone without a stream.
int logThreshold();
bool logEnabled(int severity);
// Formats the line (cut to 4095 bytes with its line feed) and writes it when
// `severity` is enabled.
void logLine(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace stack::loop

// Formats only when the severity is enabled.
#define STACK_LOG(severity, ...)                                                                  \
    do {                                                                                          \
        if (::stack::loop::logEnabled(severity)) ::stack::loop::logLine((severity), __VA_ARGS__); \
    } while (0)
