#include "client_core/common/qos/NetStatStreams.h"

#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {

NetStatStreams::NetStatStreams()
    : m_send_window(m_tuning.rate_calc_window), m_recv_window(m_tuning.rate_calc_window) {}

bool NetStatStreams::valid_slot(int32_t type, int32_t direction) {
    return type >= 0 && type < kTypes && (direction == QC_DIR_SEND || direction == QC_DIR_RECV);
}

int NetStatStreams::video_slots() const {
    return (m_streams[QC_STREAM_VIDEO] ? 1 : 0) + (m_streams[QC_STREAM_VIDEO + kTypes] ? 1 : 0);
}

std::shared_ptr<StreamStat> NetStatStreams::get_stream_stat(int32_t type, int32_t direction) const {
    if (!valid_slot(type, direction)) return nullptr;
    return m_streams[type + kTypes * direction];
}

uint64_t NetStatStreams::unacked_bytes() const {
    uint64_t sum = 0;
    for (int type = 0; type < kTypes; ++type)
        if (const auto& stat = m_streams[type]) sum += stat->get_inflight_bytes();
    return sum;
}

}  // namespace zindrok::qos
