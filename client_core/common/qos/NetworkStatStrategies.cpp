#include "client_core/common/qos/NetworkStatStrategies.h"

#include "client_base/sys/clock.h"
#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {

namespace {

struct Thresholds {
    uint32_t huge_rtt;
    uint32_t large_rtt;
    uint32_t good_rtt;
    int32_t base_code;
};

// The classification against a learned base round trip.
int32_t classify(const NetworkStat& s, const NetStatTuning& t, uint32_t rtt, int32_t w, int32_t snd_dly,
                 bool rates, const Thresholds& th, int32_t& code, std::string& reason) {
    auto set = [&](int32_t c, const char* words, int32_t state) {
        code += th.base_code + c;
        reason = words;
        return state;
    };
    (void)s;
    if (rtt > th.huge_rtt && snd_dly > t.send_dly_chg_high) return set(100000, "huge rtt", 3);
    if (w > t.dly_on_wire_high && rates) return set(200000, "huge dly_on_wire", 3);
    if (rtt > th.large_rtt && snd_dly > t.send_dly_chg_slight) return set(300000, "large rtt", 2);
    if (w <= t.dly_on_wire_mid || !rates) {
        if (rtt < th.good_rtt && w < t.dly_on_wire_low) return set(500000, "good", 5);
        return set(0, "default", 1);
    }
    return set(400000, "large dly_on_wire", 2);
}

}  // namespace

void NetworkStatS1::on_recv_feedback(const network::buffer& payload) {
    NetworkStat::on_recv_feedback(payload);
    if (video_slots() == 0 && m_rtt < 1500) {
        m_rtt_sum += m_rtt;
        ++m_rtt_samples;
    }
}

int32_t NetworkStatS1::get_cong_state(int32_t& code, std::string& reason) {
    if (m_rtt_samples < kSamples) return NetworkStat::get_cong_state(code, reason);
    const uint32_t base = m_rtt_sum / static_cast<uint32_t>(m_rtt_samples);
    const bool rates = m_peer_recv_rate != 0 || m_send_window.rate() != 0;
    return classify(*this, m_tuning, m_rtt, data_on_wire(), send_delay(), rates,
                    {base + 400, base + 200, base + 50, 20000000}, code, reason);
}

NetworkStatS2::NetworkStatS2(std::shared_ptr<network::network_service> service,
                             std::shared_ptr<network::QCStubChannel> channel)
    : NetworkStat(std::move(service), std::move(channel)), m_last_prune_time(pr::steady_ms()) {}

void NetworkStatS2::on_recv_feedback(const network::buffer& payload) {
    NetworkStat::on_recv_feedback(payload);
    const int64_t now = pr::steady_ms();
    if (now - m_last_prune_time > kPruneMs) {
        m_last_prune_time = now;
        m_learning = false;
        for (auto it = m_min_rtt_table.begin(); it != m_min_rtt_table.end();) {
            it = now - it->second > kKeepMs ? m_min_rtt_table.erase(it) : std::next(it);
        }
    }
    // An empty table takes the first round trip.
    if (m_min_rtt_table.empty() || m_rtt < m_min_rtt_table.begin()->first) {
        if (!m_min_rtt_table.empty()) m_min_rtt_table.erase(m_min_rtt_table.begin());
        m_min_rtt_table[m_rtt] = now;
        uint64_t sum = 0;
        for (const auto& entry : m_min_rtt_table) sum += entry.first;
        m_baseline_rtt = static_cast<uint32_t>(sum / m_min_rtt_table.size());
    }
}

int32_t NetworkStatS2::get_cong_state(int32_t& code, std::string& reason) {
    if (m_learning) return NetworkStat::get_cong_state(code, reason);
    const uint32_t base = m_baseline_rtt;
    const bool rates = m_peer_recv_rate != 0 || m_send_window.rate() != 0;
    return classify(*this, m_tuning, m_rtt, data_on_wire(), send_delay(), rates,
                    {base + 300, base + 150, base, 30000000}, code, reason);
}

}  // namespace zindrok::qos
