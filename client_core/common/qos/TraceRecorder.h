// An optional per-call text trace of quality-controlled packets, one line per
// event: "<time> <action> <type> <length> <seq> <timestamp> <flags>". Nothing
// reads it back; it is for offline analysis of a call's packet flow.
//
// Runs on the network poll thread only; no lock. With no file open a record
// costs one test.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "client_core/common/qos/MediaStream.h"

namespace zindrok::qos {

class TraceRecorder : public std::ofstream {
  public:
    enum Action : int {
        TRACE_ENQUEUED = 0,
        TRACE_SENT = 1,
        TRACE_DROPPED = 2,
        TRACE_RECEIVED = 3,
        TRACE_FEC_ENCODED = 6,
        TRACE_FEC_RECOVERED = 7,
    };

    static std::shared_ptr<TraceRecorder> create();

    // Replaces the current file, truncating the new one. QC_ERROR (and the
    // recorder closed) when it cannot be opened.
    int32_t open(const std::string& file_name);
    void close();
    // One line, flushed at once, when a file is open.
    void record(Action action, const MediaPacket::ptr& packet);

    int64_t time_offset() const { return m_time_offset; }
    void set_time_offset(int64_t offset) { m_time_offset = offset; }

  private:
    int64_t m_time_offset = 0;
};

}  // namespace zindrok::qos
