#include "client_core/common/qos/FECEncoder.h"

#include <string>

#include "client_base/log/vemba_log.h"

namespace zindrok::qos {

int32_t FECEncoder::encode(std::deque<MediaPacket::ptr>& pending,
                           std::vector<MediaPacket::ptr>& out, int k) {
    if (k < 1) k = 1;
    std::vector<std::vector<MediaPacket::ptr>> groups(static_cast<size_t>(k));
    for (size_t i = 0; !pending.empty(); ++i) {
        groups[i % groups.size()].push_back(std::move(pending.front()));
        pending.pop_front();
    }
    const bool trace = log::isEnabled(log::kTrace, log::mod::qosctrl);
    for (const auto& group : groups) {
        reset();
        std::string covered;
        for (const MediaPacket::ptr& packet : group) {
            if (trace) covered += std::to_string(packet->m_seq) + " ";
            add(packet);
        }
        MediaPacket::ptr fec = finish();
        if (!fec) continue;
        out.push_back(fec);
        ZK_LOG_TRACE(qosctrl, "FEC pkt %d/%llu covers for pkt %s", fec->m_type,
                     static_cast<unsigned long long>(fec->m_seq), covered.c_str());
    }
    return QC_OK;
}

}  // namespace zindrok::qos
