// The stream that the stack's own log lines (stack/loop, stack/xmpp) are
// written to: each line reaches the system log at TRACE on "jingle".
//
// Thread: any; the stack writes it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stack/loop/log_stream.h"

namespace zindrok::xmpp {

class ZindrokLogAdapter : public stack::loop::LogStream {
  public:
    // Logs the bytes, without one final line feed, when TRACE is enabled for
    // "jingle"; takes them all in any case.
    bool write(const void* data, size_t length, size_t* written, int* error) override;
};

// The least stack severity worth writing for a log mask of "jingle": trace
// 63 → 0 (sensitive), debug 62 → 1, info 60 → 2, warn 56 → 3, 0 → 5 (none),
// any other mask (error 48, fatal 32, ...) → 4.
int stackLogSeverityForMask(int32_t mask);

// Installs a new adapter as the stack's log stream at the severity for the
// current mask of "jingle".
void installStackLogAdapter();

}  // namespace zindrok::xmpp
