#include "client_core/common/qos/NetStatStreams.h"

#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {

NetStatStreams::NetStatStreams(int32_t rate_window_ms)
    : m_send_window(rate_window_ms), m_recv_window(rate_window_ms) {}

bool NetStatStreams::valid_slot(int32_t type, int32_t direction) {
    return type >= 0 && type < kTypes && (direction == QC_DIR_SEND || direction == QC_DIR_RECV);
}

const std::shared_ptr<StreamStat>& NetStatStreams::get(int32_t type, int32_t direction) const {
    static const std::shared_ptr<StreamStat> none;
    if (!valid_slot(type, direction)) return none;
    return m_streams[type + kTypes * direction];
}

bool NetStatStreams::open(int32_t type, int32_t direction) {
    if (!valid_slot(type, direction) || m_streams[type + kTypes * direction]) return false;
    m_streams[type + kTypes * direction] =
        StreamStat::create(type, direction, &m_send_window, &m_recv_window);
    return true;
}

bool NetStatStreams::close(int32_t type, int32_t direction) {
    if (!valid_slot(type, direction) || !m_streams[type + kTypes * direction]) return false;
    m_streams[type + kTypes * direction].reset();
    return true;
}

int NetStatStreams::video_slots() const {
    return (m_streams[QC_STREAM_VIDEO] ? 1 : 0) + (m_streams[QC_STREAM_VIDEO + kTypes] ? 1 : 0);
}

uint64_t NetStatStreams::unacked_bytes() const {
    uint64_t sum = 0;
    for (int type = 0; type < kTypes; ++type)
        if (const auto& stat = m_streams[type]) sum += stat->get_inflight_bytes();
    return sum;
}

uint64_t NetStatStreams::lost_sent() const {
    uint64_t sum = 0;
    for (int type = 0; type < kTypes; ++type)
        if (const auto& stat = m_streams[type]) sum += stat->m_lost_count;
    return sum;
}

}  // namespace zindrok::qos
