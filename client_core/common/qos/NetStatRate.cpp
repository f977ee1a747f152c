#include "client_core/common/qos/NetStatRate.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace zindrok::qos {

namespace {

// A ratio of the service's tuning may be any 31-bit number: a product with
// it is taken in 64 bits and a rate made from it stops at the largest one.
uint32_t saturated(uint64_t rate) {
    return static_cast<uint32_t>(std::min<uint64_t>(rate, UINT32_MAX));
}

}  // namespace

NetStatRate::NetStatRate(const NetStatTuning& tuning, const RateState& start)
    : m_tuning(tuning), m_state(start) {}

CongThresholds NetStatRate::thresholds(uint32_t base_rtt) const {
    return {base_rtt + m_tuning.rtt_cong_high, base_rtt + m_tuning.rtt_cong_slight,
            base_rtt + m_tuning.rtt_normal, 10000000, base_rtt};
}

int32_t NetStatRate::classify(const PathReading& path, const CongThresholds& th, int32_t& code,
                              std::string& reason) {
    note_queue(path, th);
    const int32_t w = path.data_on_wire;
    const int32_t s = path.send_delay;
    const bool rates = path.peer_recv_rate != 0 || path.send_rate != 0;
    auto set = [&](int32_t c, const char* words, int32_t state) {
        code += th.base_code + c;
        reason = words;
        return state;
    };
    if (path.rtt > th.huge_rtt && s > m_tuning.send_dly_chg_high) return set(100000, "huge rtt", 3);
    if (w > m_tuning.dly_on_wire_high && rates) return set(200000, "huge dly_on_wire", 3);
    if (path.rtt > th.large_rtt && s > m_tuning.send_dly_chg_slight)
        return set(300000, "large rtt", 2);
    // The far end gets far less than is sent while data gathers on the wire:
    // the link has just narrowed. Waiting for the queue to reach the mark
    // above would leave a second's pictures in it.
    // A far end that reports no rate yet has not filled its window.
    if (w > m_tuning.dly_on_wire_low && path.send_rate > 0 && path.peer_recv_rate != 0 &&
        uint64_t{path.peer_recv_rate} * 16 < uint64_t{static_cast<uint32_t>(path.send_rate)} * 13)
        return set(600000, "recv_rate falls behind", 2);
    if (w <= m_tuning.dly_on_wire_mid || !rates) {
        if (path.rtt < th.good_rtt && w < m_tuning.dly_on_wire_low) return set(500000, "good", 5);
        return set(0, "default", 1);
    }
    return set(400000, "large dly_on_wire", 2);
}

void NetStatRate::note_queue(const PathReading& path, const CongThresholds& th) {
    // Half the path and a picture's packets at a narrow link's rate hold
    // less; the round trip at good already counts a queue of that much.
    constexpr int64_t kQueuedMs = 50;
    // Three feedbacks (750 ms) in a row near the base round trip: the link
    // has room beyond the rate that built a queue before.
    constexpr int32_t kClearFeedbacks = 3;
    RateState& st = m_state;
    const bool rates = path.peer_recv_rate != 0 || path.send_rate != 0;
    const bool queued = rates && path.rtt >= th.good_rtt && path.data_on_wire >= kQueuedMs;
    st.queue_marks = (st.queue_marks << 1) | (queued ? 1u : 0u);
    const uint32_t clear_rtt = th.base_rtt + (th.good_rtt - std::min(th.base_rtt, th.good_rtt)) / 2;
    // Only while the rate is sent: a sender held back by the pacer after a
    // congestion leaves any path clear.
    const bool sending = uint64_t{static_cast<uint32_t>(std::max(path.send_rate, 0))} * 8 >=
                         uint64_t{path.cur_rate} * 7;
    // What is on the wire counts half the path too, and its jitter.
    const int64_t clear_on_wire = std::max<int64_t>(kQueuedMs, int64_t{th.base_rtt} * 3 / 4);
    const bool clear =
        rates && sending && path.rtt <= clear_rtt && path.data_on_wire < clear_on_wire;
    st.clear_feedbacks = clear ? std::min(st.clear_feedbacks + 1, kClearFeedbacks) : 0;
    if (st.clear_feedbacks >= kClearFeedbacks) st.ceiling_time = 0;
    // A ceiling no queue has answered for a while is raised by an eighth, and
    // the small steps go on up to it: a link that widened a little is found,
    // with no full step's queue.
    constexpr int64_t kCeilingKeptMs = 20000;
    if (st.ceiling_time != 0 && path.now - st.ceiling_time >= kCeilingKeptMs) {
        st.ceiling = saturated(uint64_t{st.ceiling} * 9 / 8);
        st.ceiling_time = path.now;
    }
}

bool NetStatRate::rose_lately(int64_t now) const {
    // The queue a step up builds shows in the round trip some half a second
    // later; a step that long unanswered has found room.
    constexpr int64_t kAnsweredMs = 600;
    return m_state.last_rise_time != 0 && now - m_state.last_rise_time <= kAnsweredMs;
}

bool NetStatRate::queue_builds() const {
    // Two feedbacks in a row found it, not one picture's burst.
    return (m_state.queue_marks & 0x3) == 0x3;
}

bool NetStatRate::queue_stands() const {
    // The latest feedback and three of the last four (a second) found it: one
    // feedback between two pictures' bursts does not end a standing queue.
    const uint32_t last4 = m_state.queue_marks & 0xF;
    return (last4 & 1) != 0 && std::popcount(last4) >= 3;
}

void NetStatRate::note_ceiling(uint32_t rate, int64_t now) {
    m_state.ceiling = rate;
    m_state.ceiling_time = now;
}

bool NetStatRate::near_ceiling() const { return m_state.ceiling_time != 0; }

uint64_t NetStatRate::limit_step(uint64_t rate, uint64_t next, std::string& note) const {
    if (!near_ceiling()) return next;
    // A step of a sixth at a narrow link's rate builds a queue of some
    // 100 ms before the round trip answers it; a 32nd builds 20 ms. The
    // rate that built a queue is not tried again.
    const uint64_t small = std::min(next, rate + std::max<uint64_t>(rate / 32, 500));
    const uint64_t top = uint64_t{m_state.ceiling} * 31 / 32;
    if (small <= top) {
        note = " near the ceiling";
        return small;
    }
    note = " held under the ceiling";
    return std::max(rate, top);
}

uint32_t NetStatRate::limit_to_recv_rate(uint32_t rate, const PathReading& path, int32_t& code,
                                         std::string& reason) const {
    const uint32_t peer = path.peer_recv_rate;
    if (m_tuning.algo_check_recv_rate == 65536 || rate <= peer) return rate;
    if (m_tuning.algo_check_recv_rate & 1) {
        const uint64_t snd = static_cast<uint64_t>(std::max(path.send_rate, 0));
        if (peer > snd * 14 / 16 || peer + 1500ULL > snd) return rate;
    }
    if (m_tuning.algo_check_recv_rate & 2) {
        code += 3000;
        reason += " adapting to recv_rate";
        const uint64_t p = peer;
        const uint64_t soft = std::max({p * 20 / 16, p + 4000, uint64_t{rate} * 12 / 16});
        return static_cast<uint32_t>(std::min<uint64_t>(soft, rate));
    }
    code += 2000;
    reason += " to recv_rate";
    return peer;
}

uint32_t NetStatRate::calc_new_rate(const PathReading& path, int32_t state, int64_t adjust_interval,
                                    int32_t& code, std::string& reason) {
    RateState& st = m_state;
    const int64_t now = path.now;
    uint64_t r = path.cur_rate;
    const uint64_t snd = static_cast<uint64_t>(std::max(path.send_rate, 0));
    const bool recent = now - st.last_rate_change_time <= adjust_interval;
    const bool congested = state == 2 || state == 3;
    const uint64_t k = state == 2 ? m_tuning.dec_ratio_mid : m_tuning.dec_ratio_high;
    switch (st.cstat) {
        case 0:
            if (now >= st.video_start_time + 1000) {
                st.cstat = 1;
            } else {
                const uint64_t g = uint64_t{m_tuning.dec_ratio_low} * path.peer_recv_rate >> 6;
                if (r < g) {
                    code += 101;
                    reason = "start_remote_recv_rate";
                    st.stable_rate = saturated(g);
                    r = g;
                }
            }
            break;
        case 1:
            if (state == 5) {
                if (recent) {
                    reason += " just increased";
                } else {
                    st.stable_rate = static_cast<uint32_t>(r);
                    const uint64_t cap = std::min(snd + 4000, snd * 3 / 2);
                    std::string note;
                    const uint64_t next =
                        r < cap
                            ? limit_step(
                                  r, std::min(cap, uint64_t{m_tuning.inc_ratio_low} * r >> 6), note)
                            : r;
                    if (next > r) {
                        code += 102;
                        reason += " try to increase" + note;
                        if (!rose_lately(now)) st.rise_from = static_cast<uint32_t>(r);
                        r = next;
                        st.last_rise_time = now;
                    }
                }
            } else if (congested) {
                code += 111;
                reason += " decrease because congestion starts";
                note_ceiling(static_cast<uint32_t>(r), now);
                r = limit_to_recv_rate(saturated(k * r >> 6), path, code, reason);
                st.prev_cstat = 1;
                st.cstat = state;
            } else if (queue_builds() && rose_lately(now)) {
                // The steps up went past the link: they are taken back at
                // once, as the queue answers them some half a second late.
                code += 104;
                reason += " take back the increase";
                note_ceiling(static_cast<uint32_t>(r), now);
                r = std::min<uint64_t>(r, st.rise_from);
                st.stable_rate = static_cast<uint32_t>(r);
                st.last_rise_time = 0;
            } else if (!recent && queue_stands()) {
                // Holding the rate would hold the queue too: after the link
                // narrows the rate recovers to what the far end received, and
                // the queue built meanwhile stood for good, with every picture
                // that long late.
                code += 103;
                reason += " drain the queue";
                note_ceiling(static_cast<uint32_t>(r), now);
                r = r * 14 / 16;
                st.stable_rate = static_cast<uint32_t>(r);
            }
            break;
        case 4:
            if (congested) {
                st.stable_rate = saturated(uint64_t{m_tuning.dec_ratio_mid} * st.stable_rate >> 6);
                st.prev_cstat = 4;
                st.cstat = state;
                code += 118;
                reason += " decrease because congestion restarts";
                note_ceiling(static_cast<uint32_t>(r), now);
                r = limit_to_recv_rate(saturated(k * r >> 6), path, code, reason);
            } else if (recent) {
                reason += " just recovered";
            } else {
                st.prev_cstat = 4;
                st.cstat = 1;
                reason += " recover stably";
            }
            break;
        case 2:
        case 3:
            if (!congested) {
                st.prev_cstat = st.cstat;
                st.cstat = 4;
                code += 121;
                reason += " recover";
                const uint64_t upper = uint64_t{st.stable_rate} * m_tuning.ratio_recover_upper >> 6;
                const uint64_t lower = uint64_t{st.stable_rate} * m_tuning.ratio_recover_lower >> 6;
                // The highest receive rate while congested may still count
                // the wider link of before a narrowing; while the far end
                // gets more than is sent, the queue drains at the link's rate.
                uint64_t seen = st.max_peer_recv;
                if (path.peer_recv_rate > snd) seen = std::min<uint64_t>(seen, path.peer_recv_rate);
                const uint64_t floor = uint64_t{m_tuning.ratio_fast_recover} * seen >> 6;
                const uint64_t target = upper < floor ? upper : std::max(lower, floor);
                // In 64 bits: the speed times the rate overflows 32 bits.
                const uint64_t step = std::max(r * m_tuning.ratio_recover_speed >> 6, r + 6000);
                r = std::min(step, target);
                st.stable_rate = saturated(r);
                st.max_peer_recv = 0;
                // What the far end got counts the sound and the packets'
                // headers as well: the rate recovered to is no lower than
                // the link's, and steps up from it stop short of it.
                note_ceiling(saturated(r), now);
            } else {
                if (state != st.cstat) {
                    st.prev_cstat = st.cstat;
                    st.cstat = state;
                }
                if (snd < path.peer_recv_rate && path.rtt < st.rtt_at_rate_change) {
                    reason += " mitigation";
                } else if (!recent) {
                    code += 115;
                    reason += " decrease due to congestion";
                    r = limit_to_recv_rate(saturated(k * r >> 6), path, code, reason);
                } else if (path.peer_recv_rate != 0 && uint64_t{path.peer_recv_rate} * 4 < r * 3) {
                    // The last cut went to a receive rate that still counted
                    // the wider link: the far end now gets far less.
                    code += 116;
                    reason += " decrease to recv_rate again";
                    r = path.peer_recv_rate;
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
    return saturated(r);
}

uint32_t NetStatRate::step_to_selected(const PathReading& path, int32_t state,
                                       uint32_t selected_rate, int32_t& code, std::string& reason) {
    constexpr int64_t kAdjustIntervalMs = 1000;
    RateState& st = m_state;
    const bool recent = path.now - st.last_rate_change_time <= kAdjustIntervalMs;
    const bool calm = state == 1 || state == 5;
    if (st.cstat == 1 && state == 5 && !recent) {
        st.stable_rate = path.cur_rate;
        code += 131;
        reason += " increase to selected rate";
        return std::max<uint32_t>(selected_rate, 1000);
    }
    if ((st.cstat == 2 || st.cstat == 3) && calm) {
        st.prev_cstat = st.cstat;
        st.cstat = 4;
        code += 132;
        reason += " recover to selected rate";
        st.stable_rate = selected_rate;
        st.max_peer_recv = 0;
        return std::max<uint32_t>(selected_rate, 1000);
    }
    return calc_new_rate(path, state, kAdjustIntervalMs, code, reason);
}

uint32_t NetStatRate::limit_max_rate(uint32_t rate, int32_t& code, std::string& reason) const {
    if (rate <= m_tuning.cfg_max_rate) return rate;
    code += 151;
    reason += " keep it below MAX_RATE";
    return m_tuning.cfg_max_rate;
}

void NetStatRate::on_video_start(int64_t now) {
    m_state.video_start_time = now;
    m_state.cstat = 0;
}

void NetStatRate::note_peer_recv_rate(uint32_t rate) {
    if (m_state.cstat == 2 || m_state.cstat == 3)
        m_state.max_peer_recv = std::max(m_state.max_peer_recv, rate);
}

void NetStatRate::on_rate_changed(int64_t now, uint32_t rtt) {
    m_state.last_rate_change_time = now;
    m_state.rtt_at_rate_change = rtt;
}

void NetStatRate::note_trend(uint32_t old_rate, uint32_t new_rate) {
    const uint64_t o = old_rate, n = new_rate;
    int32_t trend = 0;
    if (n > o * 20 / 16 && n > o + 4000) {
        trend = 2;
    } else if (n > o * 17 / 16 && n > o + 1000) {
        trend = 1;
    } else if (n < o * 12 / 16 && n + 4000 < o) {
        trend = 4;
    } else if (n < o * 15 / 16 && n + 1000 < o) {
        trend = 3;
    }
    m_state.rate_trend = trend;
}

}  // namespace zindrok::qos
