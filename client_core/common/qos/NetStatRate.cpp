#include "client_core/common/qos/NetStatRate.h"

#include <algorithm>
#include <climits>

#include "client_base/log/vemba_log.h"

namespace zindrok::qos {

NetStatRate::NetStatRate() : m_stable_rate(m_min_rate) {}

bool NetStatRate::recent_change(int64_t now) const {
    return now - m_last_rate_change_time <= m_tuning.cfg_adjust_interval;
}

int32_t NetStatRate::get_cong_state(int32_t& code, std::string& reason) {
    const int32_t w = data_on_wire();
    const int32_t s = send_delay();
    const uint32_t b = get_base_rtt();
    const bool rates = m_peer_recv_rate != 0 || m_send_window.rate() != 0;
    auto set = [&](int32_t c, const char* words, int32_t state) {
        code += c;
        reason = words;
        return state;
    };
    if (m_rtt > b + m_tuning.rtt_cong_high && s > m_tuning.send_dly_chg_high)
        return set(10100000, "huge rtt", 3);
    if (w > m_tuning.dly_on_wire_high && rates) return set(10200000, "huge dly_on_wire", 3);
    if (m_rtt > b + m_tuning.rtt_cong_slight && s > m_tuning.send_dly_chg_slight)
        return set(10300000, "large rtt", 2);
    if (w <= m_tuning.dly_on_wire_mid || !rates) {
        if (m_rtt < b + m_tuning.rtt_normal && w < m_tuning.dly_on_wire_low)
            return set(10500000, "good", 5);
        return set(10000000, "default", 1);
    }
    return set(10400000, "large dly_on_wire", 2);
}

uint32_t NetStatRate::limit_to_recv_rate(uint32_t rate, int32_t& code, std::string& reason) {
    if (m_tuning.algo_check_recv_rate == 65536 || rate <= m_peer_recv_rate) return rate;
    if (m_tuning.algo_check_recv_rate & 1) {
        const uint64_t snd = static_cast<uint64_t>(std::max(m_send_window.rate(), 0));
        if (m_peer_recv_rate > snd * 14 / 16 || m_peer_recv_rate + 1500ULL > snd) return rate;
    }
    if (m_tuning.algo_check_recv_rate & 2) {
        code += 3000;
        reason += " adapting to recv_rate";
        const uint64_t p = m_peer_recv_rate;
        const uint64_t soft = std::max({p * 20 / 16, p + 4000, uint64_t{rate} * 12 / 16});
        return static_cast<uint32_t>(std::min<uint64_t>(soft, rate));
    }
    code += 2000;
    reason += " to recv_rate";
    return m_peer_recv_rate;
}

uint32_t NetStatRate::calc_new_rate(uint32_t, uint32_t, int32_t state, int32_t& code,
                                    std::string& reason) {
    const int64_t now = now_ms();
    uint64_t r = m_cur_rate;
    const uint64_t snd = static_cast<uint64_t>(std::max(m_send_window.rate(), 0));
    const bool recent = recent_change(now);
    const bool congested = state == 2 || state == 3;
    const uint64_t k = state == 2 ? m_tuning.dec_ratio_mid : m_tuning.dec_ratio_high;
    switch (m_cstat) {
        case 0:
            if (now >= m_video_start_time + 1000) {
                m_cstat = 1;
            } else {
                const uint64_t g = uint64_t{m_tuning.dec_ratio_low} * m_peer_recv_rate >> 6;
                if (r < g) {
                    code += 101;
                    reason = "start_remote_recv_rate";
                    m_stable_rate = static_cast<uint32_t>(g);
                    r = g;
                }
            }
            break;
        case 1:
            if (state == 5) {
                if (recent) {
                    reason += " just increased";
                } else {
                    m_stable_rate = static_cast<uint32_t>(r);
                    const uint64_t cap = std::min(snd + 4000, snd * 3 / 2);
                    if (r < cap) {
                        code += 102;
                        reason += " try to increase";
                        r = std::min(cap, uint64_t{m_tuning.inc_ratio_low} * r >> 6);
                    }
                }
            } else if (congested) {
                code += 111;
                reason += " decrease because congestion starts";
                r = limit_to_recv_rate(static_cast<uint32_t>(k * r >> 6), code, reason);
                m_prev_cstat = 1;
                m_cstat = state;
            }
            break;
        case 4:
            if (congested) {
                m_stable_rate =
                    static_cast<uint32_t>(uint64_t{m_tuning.dec_ratio_mid} * m_stable_rate >> 6);
                m_prev_cstat = 4;
                m_cstat = state;
                code += 118;
                reason += " decrease because congestion restarts";
                r = limit_to_recv_rate(static_cast<uint32_t>(k * r >> 6), code, reason);
            } else if (recent) {
                reason += " just recovered";
            } else {
                m_prev_cstat = 4;
                m_cstat = 1;
                reason += " recover stably";
            }
            break;
        case 2:
        case 3:
            if (!congested) {
                m_prev_cstat = m_cstat;
                m_cstat = 4;
                code += 121;
                reason += " recover";
                const uint64_t upper = uint64_t{m_stable_rate} * m_tuning.ratio_recover_upper >> 6;
                const uint64_t lower = uint64_t{m_stable_rate} * m_tuning.ratio_recover_lower >> 6;
                const uint64_t floor = uint64_t{m_tuning.ratio_fast_recover} * m_max_peer_recv >> 6;
                const uint64_t target = upper < floor ? upper : std::max(lower, floor);
                // In 64 bits: the speed times the rate overflows 32 bits.
                const uint64_t step = std::max(r * m_tuning.ratio_recover_speed >> 6, r + 6000);
                r = std::min(step, target);
                m_stable_rate = static_cast<uint32_t>(r);
                m_max_peer_recv = 0;
            } else {
                if (state != m_cstat) {
                    m_prev_cstat = m_cstat;
                    m_cstat = state;
                }
                if (snd < m_peer_recv_rate && m_rtt < m_rtt_at_rate_change) {
                    reason += " mitigation";
                } else if (!recent) {
                    code += 115;
                    reason += " decrease due to congestion";
                    r = limit_to_recv_rate(static_cast<uint32_t>(k * r >> 6), code, reason);
                } else {
                    reason += " just decreased";
                }
            }
            break;
        default:
            break;
    }
    if (r < 1000) {
        code += 1000;
        reason += " keep it above 1k";
        r = 1000;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(r, UINT32_MAX));
}

uint32_t NetStatRate::limit_max_rate(uint32_t, uint32_t, uint32_t rate, int32_t, int32_t& code,
                                     std::string& reason) {
    if (rate <= m_tuning.cfg_max_rate) return rate;
    code += 151;
    reason += " keep it below MAX_RATE";
    return m_tuning.cfg_max_rate;
}

}  // namespace zindrok::qos
