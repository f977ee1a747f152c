#include "client_core/common/qos/NetStatEncoder.h"

#include "client_base/log/vemba_log.h"

namespace zindrok::qos {

void NetStatEncoder::on_video_send_stop() {
    m_video_send_start_time = 0;
    m_in_video_initial = true;
    ZK_LOG_TRACE(qosctrl, "stop video stream, set m_in_video_initial to true");
}

int64_t NetStatEncoder::smooth_encoder_bandwidth(int64_t bw, int64_t now) {
    m_target = bw;
    if (m_last_encode_rate == 0) m_last_encode_rate = static_cast<uint32_t>(bw);
    int64_t up = int64_t{m_last_encode_rate} * 115 / 100;
    if (m_in_video_initial) {
        if (m_video_send_start_time == 0 || now - m_video_send_start_time <= 10000) {
            up = bw;
        } else {
            m_in_video_initial = false;
            ZK_LOG_TRACE(qosctrl, "video init time exceed 10s, set m_in_video_initial to false");
        }
    }
    // Only a rise is held back: after the link narrows, an encoder let down
    // by 15 % a step makes for seconds more than the link carries, and what
    // cannot be sent is dropped whole at the sender.
    int64_t result;
    if (bw > up) {
        ZK_LOG_TRACE(qosctrl, "bw(%d) rate increase exceed 15%%, set bw to(%d)",
                     static_cast<int>(bw), static_cast<int>(up));
        result = up;
    } else {
        ZK_LOG_TRACE(qosctrl, "bw is normal, set m_last_encode_rate(%d) to bw(%d)",
                     static_cast<int>(m_last_encode_rate), static_cast<int>(bw));
        result = bw;
    }
    m_last_encode_rate = static_cast<uint32_t>(result);
    return result;
}

bool NetStatEncoder::behind_target() const {
    return m_last_encode_rate != 0 && m_target > int64_t{m_last_encode_rate};
}

}  // namespace zindrok::qos
