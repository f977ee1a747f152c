#include "client_core/common/qos/NetworkStatStrategies.h"

#include <algorithm>
#include <array>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {

void NetworkStatS1::on_recv_feedback(const network::buffer& payload) {
    NetworkStat::on_recv_feedback(payload);
    if (streams().video_slots() == 0 && rtt() < 1500) {
        m_rtt_sum += rtt();
        ++m_rtt_samples;
    }
}

int32_t NetworkStatS1::get_cong_state(int32_t& code, std::string& reason) {
    if (m_rtt_samples < kSamples) return NetworkStat::get_cong_state(code, reason);
    const uint32_t base = m_rtt_sum / static_cast<uint32_t>(m_rtt_samples);
    return rate_decision().classify(reading(), {base + 400, base + 200, base + 50, 20000000, base},
                                    code, reason);
}

void MinRttLearner::feed(uint32_t rtt, int64_t now) {
    if (now - last_prune_time > kPruneMs) {
        last_prune_time = now;
        learning = false;
        for (auto it = min_rtt_table.begin(); it != min_rtt_table.end();) {
            it = now - it->second > kKeepMs ? min_rtt_table.erase(it) : std::next(it);
        }
    }
    // An empty table takes the first round trip.
    if (min_rtt_table.empty() || rtt < min_rtt_table.begin()->first) {
        if (!min_rtt_table.empty()) min_rtt_table.erase(min_rtt_table.begin());
        min_rtt_table[rtt] = now;
        uint64_t sum = 0;
        for (const auto& entry : min_rtt_table) sum += entry.first;
        baseline_rtt = static_cast<uint32_t>(sum / min_rtt_table.size());
    }
}

NetworkStatS2::NetworkStatS2(std::shared_ptr<network::network_service> service,
                             std::shared_ptr<network::QCStubChannel> channel)
    : NetworkStat(std::move(service), std::move(channel)), m_learner(pr::steady_ms()) {}

void NetworkStatS2::on_recv_feedback(const network::buffer& payload) {
    NetworkStat::on_recv_feedback(payload);
    m_learner.feed(rtt(), pr::steady_ms());
}

int32_t NetworkStatS2::get_cong_state(int32_t& code, std::string& reason) {
    if (m_learner.learning) return NetworkStat::get_cong_state(code, reason);
    const uint32_t base = m_learner.baseline_rtt;
    return rate_decision().classify(reading(), {base + 300, base + 150, base, 30000000, base}, code,
                                    reason);
}

}  // namespace zindrok::qos

namespace zindrok::qos {

namespace {

// 0.9375 to the power k + 1.
const std::array<double, 100>& decay_weights() {
    static const std::array<double, 100> weights = [] {
        std::array<double, 100> w{};
        double v = 1.0;
        for (double& x : w) {
            v *= 0.9375;
            x = v;
        }
        return w;
    }();
    return weights;
}

}  // namespace

double NetworkStatS3::decay(int64_t age_ms) {
    if (age_ms <= 0) return 1.0;
    return decay_weights()[static_cast<size_t>(std::min<int64_t>(age_ms / 3000, 99))];
}

NetworkStatS3::NetworkStatS3(std::shared_ptr<network::network_service> service,
                             std::shared_ptr<network::QCStubChannel> channel)
    : NetworkStat(std::move(service), std::move(channel)),
      // One bin per 2000 bytes/s up to 100 Mbit/s: a pushed rate cap far
      // past any link must not make the tables megabytes long.
      m_bins(std::min<size_t>(static_cast<size_t>(tuning().cfg_max_rate) / 2000, 6250)),
      m_rtt_table(m_bins, 1500),
      m_last_update(m_bins, 0),
      m_loss_table(m_bins, 0),
      m_delay_table(m_bins, 0),
      m_period_start(pr::steady_ms()),
      m_last_sample_time(m_period_start),
      m_selected_rtt(tuning().expected_rtt),
      m_history_start(m_period_start) {}

uint32_t NetworkStatS3::limit_max_rate(uint32_t, uint32_t, uint32_t rate, int32_t, int32_t& code,
                                       std::string& reason) {
    if (rate <= m_selected_rate) return rate;
    code = 161;
    reason += " Historical stats";
    return m_selected_rate;
}

void NetworkStatS3::on_bytes_sent(uint32_t bytes) {
    NetworkStat::on_bytes_sent(bytes);
    m_period_bytes += bytes;
    update_tables();
}

void NetworkStatS3::on_feedback_stats(uint32_t feedback, uint32_t lost, uint32_t) {
    const int64_t now = pr::steady_ms();
    if (now <= m_last_sample_time) return;
    m_period_rtt_time += uint64_t{rtt()} * static_cast<uint64_t>(now - m_last_sample_time);
    m_last_sample_time = now;
    m_period_loss += lost;
    const int64_t x = now - int64_t{feedback} * kFeedbackPeriodMs - m_history_start;
    m_period_delay_sum += x;
    ++m_period_delay_count;
    if (m_delay_history.size() >= kMaxDelayHistory) {
        m_delay_history_sum -= m_delay_history.front();
        m_delay_history.pop_front();
    }
    m_delay_history.push_back(static_cast<int32_t>(x));
    m_delay_history_sum += static_cast<int32_t>(x);
    update_tables();
}

void NetworkStatS3::update_tables() {
    const int64_t now = pr::steady_ms();
    const int64_t period = now - m_period_start;
    if (period < kPeriodMs) return;
    const uint32_t avg_rtt =
        static_cast<uint32_t>(m_period_rtt_time / static_cast<uint64_t>(period));
    int32_t delay = 0;
    if (m_period_delay_count > 0 && m_delay_history.size() >= 9) {
        delay = static_cast<int32_t>(m_period_delay_sum / m_period_delay_count -
                                     m_delay_history_sum /
                                         static_cast<int64_t>(m_delay_history.size()));
    }
    const int64_t rate = m_period_bytes * 1000 / period;
    size_t bin = static_cast<size_t>(rate / 2000) + (tuning().strategy3_higher_bps ? 1 : 0);
    bin = std::max<size_t>(bin, 2);
    // A period faster than the last bin has no bin: it is not learned.
    if (bin < m_bins) {
        if (m_last_update[bin] == 0) {
            m_rtt_table[bin] = avg_rtt;
            m_loss_table[bin] = m_period_loss;
            m_delay_table[bin] = delay;
            ZK_LOG_TRACE(qosctrl, "NetStatS3: %u => rtt %u, recv_delay %d, pkt_loss %u",
                         static_cast<unsigned>(rate), avg_rtt, delay, m_period_loss);
        } else {
            const long double x = decay(now - m_last_update[bin]);
            m_rtt_table[bin] = static_cast<uint32_t>(x * m_rtt_table[bin] + (1 - x) * avg_rtt);
            m_loss_table[bin] =
                static_cast<uint32_t>(x * m_loss_table[bin] + (1 - x) * m_period_loss);
            m_delay_table[bin] = static_cast<int32_t>(x * m_delay_table[bin] + (1 - x) * delay);
            ZK_LOG_TRACE(qosctrl,
                         "NetStatS3: %u: rtt %u, recv_delay %d, pkt_loss %u =+> rtt %u, recv_delay "
                         "%d, pkt_loss %u",
                         static_cast<unsigned>(rate), avg_rtt, delay, m_period_loss,
                         m_rtt_table[bin], m_delay_table[bin], m_loss_table[bin]);
        }
        m_last_update[bin] = now;
    }
    m_period_start = now;
    m_period_bytes = 0;
    m_period_loss = 0;
    m_period_rtt_time = 0;
    m_period_delay_sum = 0;
    m_period_delay_count = 0;
    calc_best_rate();
}

void NetworkStatS3::calc_best_rate() {
    if (m_bins <= 2) return;
    const int64_t now = pr::steady_ms();
    size_t best_bin = tuning().strategy3_higher_bps ? 9 : 8;
    uint32_t best_rtt = 1500;
    int32_t best_score = 0, best_send_delay = 0;
    uint32_t best_loss = 0;
    int64_t ref_time = 0;
    uint32_t ref_rtt = 0, ref_loss = 0;
    int32_t ref_send_delay = 0;
    bool have_ref = false;
    for (size_t i = 2; i < m_bins; ++i) {
        const uint32_t r = static_cast<uint32_t>(2000 * i);
        if (m_last_update[i] != 0 && now - m_last_update[i] > 120000) {
            m_last_update[i] = 0;
            m_rtt_table[i] = 1500;
            m_loss_table[i] = 0;
            m_delay_table[i] = 0;
        }
        uint32_t rtt, loss;
        int32_t delay;
        int64_t time = m_last_update[i];
        const int64_t prev_time = m_last_update[i - 1];
        if (time != 0) {
            if (prev_time != 0 && prev_time > time) {
                const long double x = decay(prev_time - time);
                rtt = static_cast<uint32_t>((1 - x) * m_rtt_table[i - 1] + x * m_rtt_table[i]);
                loss = static_cast<uint32_t>((1 - x) * m_loss_table[i - 1] + x * m_loss_table[i]);
                delay = static_cast<int32_t>((1 - x) * m_delay_table[i - 1] + x * m_delay_table[i]);
            } else {
                rtt = m_rtt_table[i];
                loss = m_loss_table[i];
                delay = m_delay_table[i];
            }
        } else if (prev_time != 0 && now - prev_time < 30000) {
            rtt = m_rtt_table[i - 1];
            loss = m_loss_table[i - 1];
            delay = m_delay_table[i - 1];
        } else {
            continue;
        }
        int32_t send_delay = static_cast<int32_t>(rtt) - delay;
        // A borrowing bin (time 0) leads only while there is no reference.
        if (!have_ref || (time != 0 && time >= ref_time)) {
            have_ref = true;
            ref_time = time;
            ref_rtt = rtt;
            ref_loss = loss;
            ref_send_delay = send_delay;
        } else {
            rtt = std::max(rtt, ref_rtt);
            loss = std::max(loss, ref_loss);
            send_delay = std::max(send_delay, ref_send_delay);
        }
        const int32_t score = calc_score(rtt, r, send_delay, loss);
        ZK_LOG_TRACE(qosctrl, "NetStatS3: %u -> rtt %u, send_delay %d, pkt_loss %u, score %u", r,
                     rtt, send_delay, loss, static_cast<unsigned>(score));
        if (score > best_score) {
            best_score = score;
            best_bin = i;
            best_rtt = rtt;
            best_send_delay = send_delay;
            best_loss = loss;
        }
    }
    m_selected_rate = static_cast<uint32_t>(2000 * best_bin);
    m_selected_rtt = best_rtt;
    ZK_LOG_TRACE(qosctrl, "NetStatS3: select %u -> rtt %u, send_delay %d, pkt_loss %u, score %d",
                 m_selected_rate, best_rtt, best_send_delay, best_loss, best_score);
}

int32_t NetworkStatS3::calc_score(uint32_t a, uint32_t b, int32_t c, uint32_t d) const {
    if (a > 2000 || b < 3000) return 0;
    int32_t e;
    const int32_t r = static_cast<int32_t>(b);
    if (r < 5000) {
        e = (r - 3000) / 2;
    } else if (r < 8000) {
        e = (r - 5000) / 5 + 1000;
    } else if (r < 12000) {
        e = (r - 8000) / 8 + 1600;
    } else if (r < 18000) {
        e = (r - 12000) / 12 + 2100;
    } else if (r < 28000) {
        e = (r - 18000) / 20 + 2600;
    } else if (r < 40000) {
        e = (r - 28000) / 30 + 3100;
    } else if (r < 60000) {
        e = (r - 40000) / 50 + 3500;
    } else {
        e = 3900;
    }
    uint32_t latency = a;
    if (tuning().strategy3_calc_delay_score) latency = static_cast<uint32_t>(c);
    int32_t f;
    if (latency > 1500) {
        f = (2000 - static_cast<int32_t>(latency)) * 4;
    } else if (latency > 1200) {
        f = (2500 - static_cast<int32_t>(latency)) * 2;
    } else if (latency > 800) {
        f = 3800 - static_cast<int32_t>(latency);
    } else if (latency > 600) {
        f = (800 - static_cast<int32_t>(latency)) / 2 + 3000;
    } else {
        f = 3100;
    }
    // Wraps modulo 2^32 like the products.
    const uint32_t score =
        static_cast<uint32_t>(f) * static_cast<uint32_t>(tuning().strategy3_rtt_score_factor) -
        d * static_cast<uint32_t>(tuning().strategy3_pkt_loss_score) +
        static_cast<uint32_t>(e) * 64u;
    return static_cast<int32_t>(score);
}

NetworkStatS4::NetworkStatS4(std::shared_ptr<network::network_service> service,
                             std::shared_ptr<network::QCStubChannel> channel)
    : NetworkStatS3(std::move(service), std::move(channel)), m_learner(pr::steady_ms()) {}

void NetworkStatS4::on_recv_feedback(const network::buffer& payload) {
    NetworkStatS3::on_recv_feedback(payload);
    m_learner.feed(rtt(), pr::steady_ms());
}

int32_t NetworkStatS4::get_cong_state(int32_t& code, std::string& reason) {
    if (m_learner.learning) return NetworkStatS3::get_cong_state(code, reason);
    const uint32_t base = m_learner.baseline_rtt;
    return rate_decision().classify(reading(), {base + 300, base + 150, base, 40000000, base}, code,
                                    reason);
}

uint32_t NetworkStatS5::calc_new_rate(uint32_t, uint32_t, int32_t state, int32_t& code,
                                      std::string& reason) {
    return rate_decision().step_to_selected(reading(), state, m_selected_rate, code, reason);
}

}  // namespace zindrok::qos
