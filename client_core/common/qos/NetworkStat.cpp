#include "client_core/common/qos/NetworkStat.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_base/util/thread_prio_manager.h"
#include "client_core/common/qos/FeedbackWire.h"
#include "client_core/common/qos/NetworkStatStrategies.h"
#include "client_core/common/qos/QCTypes.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"

namespace zindrok::qos {

namespace {

int64_t now_ms() { return pr::steady_ms(); }

// A present key is logged under its name and read from its leading digits.
template <typename T>
void read_tuning(const char* key, const char* log_name, T& value) {
    auto* cfg = init::DynamicCfg::getInstance();
    std::string text;
    if (cfg == nullptr || !cfg->get_cfg_attr(key, text)) return;
    ZK_LOG_WARN(qosctrl, "%s has been set to %s", log_name, text.c_str());
    value = static_cast<T>(std::atoll(text.c_str()));
}

void read_flag(const char* key, bool& value) {
    int64_t number = value ? 1 : 0;
    read_tuning(key, key, number);
    value = number != 0;
}

void log_only(const char* key) {
    auto* cfg = init::DynamicCfg::getInstance();
    std::string text;
    if (cfg != nullptr && cfg->get_cfg_attr(key, text))
        ZK_LOG_WARN(qosctrl, "%s has been set to %s", key, text.c_str());
}

std::atomic<int32_t> g_strategy{0};

}  // namespace

int32_t netstat_strategy() { return g_strategy.load(); }

std::shared_ptr<NetworkStat> create_network_stat(std::shared_ptr<network::network_service> service,
                                                 std::shared_ptr<network::QCStubChannel> channel) {
    std::string text;
    auto* cfg = init::DynamicCfg::getInstance();
    if (cfg != nullptr && cfg->get_cfg_attr("netstat_strategy", text))
        g_strategy = std::atoi(text.c_str());
    switch (g_strategy.load()) {
        case 1:
            return std::make_shared<NetworkStatS1>(std::move(service), std::move(channel));
        case 2:
            return std::make_shared<NetworkStatS2>(std::move(service), std::move(channel));
        case 3:
            return std::make_shared<NetworkStatS3>(std::move(service), std::move(channel));
        case 4:
            return std::make_shared<NetworkStatS4>(std::move(service), std::move(channel));
        case 5:
            return std::make_shared<NetworkStatS5>(std::move(service), std::move(channel));
        default:
            return std::make_shared<NetworkStat>(std::move(service), std::move(channel));
    }
}

void AlgoStats::record(int32_t code, uint32_t rate) {
    if (rate == m_last_rate) return;
    ++(rate > m_last_rate ? m_increases : m_decreases)[code];
    m_last_rate = rate;
}

std::string AlgoStats::report() const {
    std::string text;
    auto totals = [](const std::map<int32_t, int32_t>& map) {
        int64_t total = 0;
        for (const auto& [code, count] : map) total += count;
        return total;
    };
    text += "&algoinctimes=" + std::to_string(totals(m_increases));
    text += "&algodectimes=" + std::to_string(totals(m_decreases));
    auto top_two = [&](const std::map<int32_t, int32_t>& map, const char* name) {
        std::pair<int32_t, int32_t> first{0, 0}, second{0, 0};  // (code, count)
        for (const auto& [code, count] : map) {
            if (count > first.second) {
                second = first;
                first = {code, count};
            } else if (count > second.second) {
                second = {code, count};
            }
        }
        int place = 1;
        for (const auto& [code, count] : {first, second}) {
            if (count > 0) {
                const std::string key = std::string(name) + std::to_string(place);
                text += "&" + key + "=" + std::to_string(code) + "&" + key +
                        "times=" + std::to_string(count);
            }
            ++place;
        }
    };
    top_two(m_increases, "algoinc");
    top_two(m_decreases, "algodec");
    return text;
}

void AlgoStats::clear() {
    m_increases.clear();
    m_decreases.clear();
}

NetworkStat::NetworkStat(std::shared_ptr<network::network_service> service,
                         std::shared_ptr<network::QCStubChannel> channel)
    : m_service(std::move(service)),
      m_channel(std::move(channel)),
      m_last_fb_sent_time(now_ms()),
      m_last_fb_recv_time(now_ms()),
      m_send_window(NetStatTuning{}.rate_calc_window),
      m_recv_window(NetStatTuning{}.rate_calc_window),
      m_occupied_time(now_ms()) {
    if (m_service) m_fb_timer = network::timer::create(m_service);

    // The rate interval follows the video encoder type.
    uint32_t lower = 10000, upper = 100000;
    std::string text;
    auto* cfg = init::DynamicCfg::getInstance();
    if (cfg != nullptr && cfg->get_cfg_attr("videoenc", text)) {
        const int type = std::atoi(text.c_str());
        ZK_LOG_DEBUG(dynamic_cfg, "NetworkStat: videoenc = %d", type);
        if (type == 1) {
            lower = 20000;
        } else if (type == 2) {
            lower = 25000;
            upper = 200000;
        } else if (type != 0) {
            ZK_LOG_WARN(dynamic_cfg, "NetworkStat: unknown video enc type %d, using defaults",
                        type);
        }
    } else {
        ZK_LOG_WARN(dynamic_cfg, "NetworkStat: video enc type is not set, using defaults");
    }
    ZK_LOG_DEBUG(dynamic_cfg, "NetworkStat: set bw interval [%u %u] kbps", lower * 8 / 1000,
                 upper * 8 / 1000);
    m_min_rate = lower;
    m_cur_rate = lower;
    m_stable_rate = lower;
    m_tuning.cfg_max_rate = upper;

    NetStatTuning& t = m_tuning;
    log_only("qos_algo");
    log_only("netstat_strategy");
    read_tuning("cfg_max_rate", "cfg_max_rate", t.cfg_max_rate);
    read_tuning("expected_rtt", "cfg_expected_rtt", t.expected_rtt);
    read_tuning("rtt_drop_audio", "rtt_drop_audio", t.rtt_drop_audio);
    read_tuning("rtt_cong_high", "rtt_cong_high", t.rtt_cong_high);
    read_tuning("rtt_cong_slight", "rtt_cong_slight", t.rtt_cong_slight);
    read_tuning("rtt_normal", "rtt_normal", t.rtt_normal);
    read_tuning("send_dly_chg_drop_audio", "send_dly_chg_drop_audio", t.send_dly_chg_drop_audio);
    read_tuning("send_dly_chg_high", "send_dly_chg_high", t.send_dly_chg_high);
    read_tuning("send_dly_chg_slight", "send_dly_chg_slight", t.send_dly_chg_slight);
    read_tuning("dly_on_wire_high", "dly_on_wire_high", t.dly_on_wire_high);
    read_tuning("dly_on_wire_mid", "dly_on_wire_mid", t.dly_on_wire_mid);
    read_tuning("dly_on_wire_low", "dly_on_wire_low", t.dly_on_wire_low);
    read_tuning("inc_ratio_low", "inc_ratio_low", t.inc_ratio_low);
    read_tuning("dec_ratio_low", "dec_ratio_low", t.dec_ratio_low);
    read_tuning("dec_ratio_mid", "dec_ratio_mid", t.dec_ratio_mid);
    read_tuning("dec_ratio_high", "dec_ratio_high", t.dec_ratio_high);
    read_tuning("ratio_fast_recover", "ratio_fast_recover", t.ratio_fast_recover);
    read_tuning("ratio_recover_upper", "ratio_recover_upper", t.ratio_recover_upper);
    read_tuning("ratio_recover_lower", "ratio_recover_lower", t.ratio_recover_lower);
    read_tuning("ratio_recover_speed", "ratio_recover_speed", t.ratio_recover_speed);
    read_tuning("dly_allowed_lowest", "dly_allowed_lowest", t.dly_allowed_lowest);
    read_tuning("dly_allowed_low", "dly_allowed_low", t.dly_allowed_low);
    read_tuning("dly_allowed_mid", "dly_allowed_mid", t.dly_allowed_mid);
    read_tuning("dly_allowed_normal", "dly_allowed_normal", t.dly_allowed_normal);
    read_flag("noctl_in_audio_call", t.noctl_in_audio_call);
    read_flag("calc_ack0_with_all_rtt", t.calc_ack0_with_all_rtt);
    read_tuning("algo_dly_on_wire", "algo_dly_on_wire", t.algo_dly_on_wire);
    read_tuning("algo_check_recv_rate", "algo_check_recv_rate", t.algo_check_recv_rate);
    read_tuning("cfg_adjust_interval", "adjust_interval", t.cfg_adjust_interval);
    read_tuning("rate_calc_window", "rate_calc_window", t.rate_calc_window);
    read_tuning("strategy3_pkt_loss_score", "strategy3_pkt_loss_score", t.strategy3_pkt_loss_score);
    read_flag("strategy3_calc_delay_score", t.strategy3_calc_delay_score);
    read_flag("strategy3_higher_bps", t.strategy3_higher_bps);
    read_tuning("strategy3_rtt_score_factor", "strategy3_rtt_score_factor",
                t.strategy3_rtt_score_factor);
    // The windows divide by their length.
    if (t.rate_calc_window <= 0) t.rate_calc_window = NetStatTuning{}.rate_calc_window;
    // The target rate divides too.
    if (t.cfg_max_rate == 0) t.cfg_max_rate = upper;
    m_send_window = RateWindow(t.rate_calc_window);
    m_recv_window = RateWindow(t.rate_calc_window);
}

NetworkStat::~NetworkStat() = default;

bool NetworkStat::valid_slot(int32_t type, int32_t direction) {
    return type >= 0 && type < kTypes && (direction == QC_DIR_SEND || direction == QC_DIR_RECV);
}

int NetworkStat::video_slots() const {
    return (m_streams[QC_STREAM_VIDEO] ? 1 : 0) + (m_streams[QC_STREAM_VIDEO + kTypes] ? 1 : 0);
}

void NetworkStat::notify_video_streams() {
    if (!m_qos_notify_callback) return;
    const int count = video_slots();
    ZK_LOG_INFO(qosctrl, "call m_qos_notify_callback with %d", count);
    m_qos_notify_callback(count, static_cast<int>(m_cur_rate * 8), &m_audio_reserve);
}

int32_t NetworkStat::init_stream(int32_t type, int32_t direction) {
    if (!valid_slot(type, direction) || m_streams[type + kTypes * direction]) {
        ZK_LOG_ERROR(qosctrl,
                     "NetworkStat::init_stream() fails because invalid param direction=%d type=%d",
                     direction, type);
        return QC_ERROR;
    }
    m_streams[type + kTypes * direction] =
        StreamStat::create(type, direction, &m_send_window, &m_recv_window);
    if (type == QC_STREAM_VIDEO) {
        m_send_window.reset();
        m_recv_window.reset();
        m_video_start_time = now_ms();
        if (direction == QC_DIR_SEND) m_video_send_start_time = m_video_start_time;
        m_cstat = 0;
        notify_video_streams();
    }
    return QC_OK;
}

int32_t NetworkStat::stop_stream(int32_t type, int32_t direction) {
    if (!valid_slot(type, direction) || !m_streams[type + kTypes * direction]) {
        ZK_LOG_ERROR(qosctrl,
                     "NetworkStat::stop_stream() fails because invalid param direction=%d type=%d",
                     direction, type);
        return QC_ERROR;
    }
    m_streams[type + kTypes * direction].reset();
    if (type == QC_STREAM_VIDEO) {
        m_video_start_time = 0;
        if (direction == QC_DIR_SEND) {
            m_video_send_start_time = 0;
            m_in_video_initial = true;
            ZK_LOG_TRACE(qosctrl, "stop video stream, set m_in_video_initial to true");
        }
        const uint64_t burst = m_video_base.burst;
        m_video_base = Baselines{};
        m_video_base.burst = burst;
        notify_video_streams();
    }
    return QC_OK;
}

std::shared_ptr<StreamStat> NetworkStat::get_stream_stat(int32_t type, int32_t direction) const {
    if (!valid_slot(type, direction)) return nullptr;
    return m_streams[type + kTypes * direction];
}

void NetworkStat::set_ratestat_callback(int kind, stat_callback cb) {
    if (kind == 0 || kind == 1) m_ratestat_cb[static_cast<size_t>(kind)] = std::move(cb);
}

void NetworkStat::start() {
    m_running = true;
    if (m_channel) {
        std::weak_ptr<NetworkStat> weak = weak_from_this();
        m_channel->async_receive(
            [weak](const network::buffer& payload) {
                if (auto self = weak.lock()) self->on_recv_feedback(payload);
            },
            kFeedbackChannelType);
        m_channel->async_receive(
            [weak](const network::buffer& payload) {
                if (auto self = weak.lock()) self->on_recv_retransmit(payload);
            },
            kRetransmitChannelType);
    }
    m_start_time = now_ms();
    m_next_fb_time = m_start_time;
    send_feedback();
}

void NetworkStat::stop() {
    ZK_LOG_TRACE(qosctrl, "Stop receiving feedbacks");
    m_running = false;
    if (m_channel) {
        m_channel->cancel_receive(kFeedbackChannelType);
        m_channel->cancel_receive(kRetransmitChannelType);
    }
    if (m_fb_timer) m_fb_timer->cancel();
}

// ---- estimates ----

int32_t NetworkStat::recv_delay() const {
    if (m_rtcprecv <= 32 || m_ack0 == 0) return 0;
    const int64_t now = now_ms();
    const int64_t schedule = int64_t{m_rtcprecv} * kFeedbackPeriodMs + m_ack0;
    if (now - m_last_fb_recv_time > kFeedbackPeriodMs)
        return static_cast<int32_t>(now - schedule - kFeedbackPeriodMs);
    return static_cast<int32_t>(m_last_fb_recv_time - schedule);
}

int32_t NetworkStat::send_delay() const {
    if (m_rtcprecv <= 32 || m_ack0 == 0) return 1000;
    return static_cast<int32_t>(int64_t{m_rtt} - int64_t{m_srtt} - recv_delay());
}

uint64_t NetworkStat::unacked_bytes() const {
    uint64_t sum = 0;
    for (int type = 0; type < kTypes; ++type)
        if (const auto& stat = m_streams[type]) sum += stat->get_inflight_bytes();
    return sum;
}

int32_t NetworkStat::data_on_wire() const {
    int64_t c = now_ms() - m_last_fb_recv_time;
    int64_t d;
    if (m_tuning.algo_dly_on_wire & 2) {
        d = int64_t{recv_delay()} + std::max(m_rtt, m_srtt);
    } else if (m_rtt > m_srtt) {
        d = recv_delay();
        c += m_srtt / 2;
    } else {
        d = m_rtt / 2;
    }
    const int64_t span = std::min<int64_t>(d + c, 5000);
    const int64_t drained = span * std::min<int64_t>(m_peer_recv_rate, 4000000) / 1000;
    const int64_t left = std::max<int64_t>(static_cast<int64_t>(unacked_bytes()) - drained, 0);
    int64_t rate = m_cur_rate;
    if (m_tuning.algo_dly_on_wire & 1)
        rate = std::max<int64_t>({m_cur_rate, m_peer_recv_rate, 4000});
    return static_cast<int32_t>(left * 1000 / std::max<int64_t>(rate, 1));
}

// ---- send budget and pacing ----

void NetworkStat::get_send_bytes(int32_t& bytes_left, bool& drop_audio, int32_t& bytes_fec) {
    if (m_tuning.noctl_in_audio_call && !m_streams[QC_STREAM_VIDEO]) {
        bytes_left = 100000;
        drop_audio = false;
        bytes_fec = 100000;
        return;
    }
    int64_t allowance;
    if (m_rtt <= get_base_rtt() + m_tuning.rtt_cong_high ||
        (m_rtcprecv > 32 && m_ack0 != 0 && send_delay() <= 300)) {
        switch (m_cstat) {
            case 2:
            case 4:
                allowance = m_tuning.dly_allowed_mid;
                break;
            case 3:
                allowance = m_tuning.dly_allowed_low;
                break;
            default:
                allowance = m_tuning.dly_allowed_normal;
                break;
        }
    } else {
        allowance = m_tuning.dly_allowed_lowest;
    }
    const int64_t now = now_ms();
    const int64_t horizon = now + allowance;
    const int64_t left =
        horizon > m_occupied_time ? (horizon - m_occupied_time) * int64_t{m_cur_rate} / 1000 : 0;
    const int64_t fec = horizon - 1200 > m_occupied_time
                            ? (horizon - 1200 - m_occupied_time) * int64_t{m_cur_rate} / 1000
                            : 0;
    bytes_left = static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
    bytes_fec = static_cast<int32_t>(std::min<int64_t>(fec, INT32_MAX));
    drop_audio = m_drop_audio;
    ZK_LOG_TRACE(qosctrl,
                 "bytes_left %d, drop_audio %d, bytes_fec %d, rate %d, unacked %llu, occupied_time "
                 "%llu",
                 bytes_left, drop_audio ? 1 : 0, bytes_fec, static_cast<int>(m_cur_rate),
                 static_cast<unsigned long long>(unacked_bytes()),
                 static_cast<unsigned long long>(m_occupied_time));
}

void NetworkStat::on_bytes_sent(uint32_t bytes) {
    const int64_t ms = int64_t{bytes} * 1000 / std::max<uint32_t>(m_cur_rate, 1);
    m_occupied_time = std::max(m_occupied_time, now_ms()) + ms;
}

void NetworkStat::set_rate(uint32_t bytes_per_second) {
    if (bytes_per_second != 0) m_cur_rate = bytes_per_second;
}

// ---- feedback ----

void NetworkStat::send_feedback() {
    // A run posted before stop does nothing.
    if (!m_running) return;
    const int64_t now = now_ms();
    // How late this run is tells the media threads' throttle how loaded the
    // machine is.
    if (auto* throttle = thread_prio_manager::instance()) {
        const int64_t late = std::clamp<int64_t>(now - m_next_fb_time, INT32_MIN, INT32_MAX);
        throttle->reportTimerInterval(static_cast<int32_t>(late));
    }
    if (m_ratestat_cb[0]) m_ratestat_cb[0](static_cast<int>(m_peer_recv_rate * 8));
    if (m_ratestat_cb[1]) m_ratestat_cb[1](m_recv_window.rate() * 8);
    if (m_rttstat_cb) m_rttstat_cb(static_cast<int>(m_rtt));

    QCFeedbackProto feedback;
    m_last_fb_sent_time = now;
    ++m_rtcpsent;
    feedback.set_seq(m_rtcpsent);
    feedback.set_acked_seq(m_rtcprecv);
    feedback.set_send_rate(static_cast<uint32_t>(m_send_window.rate()));
    feedback.set_recv_rate(static_cast<uint32_t>(m_recv_window.rate()));
    feedback.set_recent_dly(m_avg_dly);
    feedback.set_jitter(m_jitter);
    if (m_has_rtt) feedback.set_rtt(m_rtt);
    if (const auto& video = m_streams[QC_STREAM_VIDEO]) {
        m_ack_queue.emplace_back(m_rtcpsent, video->m_last_seq);
        while (m_ack_queue.size() > kMaxAckQueue) m_ack_queue.pop_front();
    }
    // Fresh audio: the packet with the newest audio timestamp came less than
    // 200 ms ago.
    const auto& audio = m_streams[QC_STREAM_AUDIO + kTypes];
    const bool fresh = audio && audio->m_newest_ts_time != 0 &&
                       now - static_cast<int64_t>(audio->m_newest_ts_time) < 200;
    const bool answer_with_audio =
        fresh && (m_rtcprecv == 0 || now - m_last_fb_recv_time <= kFeedbackPeriodMs);
    if (answer_with_audio) {
        feedback.set_sent_at(
            audio->m_newest_ts +
            static_cast<uint64_t>(now - static_cast<int64_t>(audio->m_newest_ts_time)));
    } else if (m_rtcprecv > 0) {
        feedback.set_ack_dly(
            static_cast<uint32_t>(std::max<int64_t>(now - m_last_fb_recv_time, 0)));
    }
    m_avg_dly = 500000;
    m_jitter = 0;
    m_sample_count = 0;

    std::string acks;
    for (int type = 0; type < kTypes; ++type) {
        if (const auto& s = m_streams[type]) {
            auto* report = feedback.add_sender_report();
            report->set_type(static_cast<uint32_t>(type));
            report->set_last_ts(s->m_newest_ts);
            report->set_last_seq(s->m_last_seq);
            report->set_pkt_count(s->m_sent_count);
            report->set_byte_count(s->m_sent_bytes);
            report->set_drop_count(s->m_drop_count);
        }
    }
    for (int type = 0; type < kTypes; ++type) {
        if (const auto& s = m_streams[type + kTypes]) {
            auto* report = feedback.add_recver_report();
            report->set_type(static_cast<uint32_t>(type));
            report->set_last_ts(s->m_newest_ts);
            report->set_last_seq(s->m_last_seq);
            report->set_pkt_count(s->m_recv_count);
            report->set_byte_count(s->m_recv_bytes);
            report->set_lost_count(s->m_lost_count);
            report->set_burst_lost(s->m_burst_lost);
            acks += " " + std::to_string(s->m_last_seq);
        }
    }
    ZK_LOG_TRACE(
        qosctrl,
        "send feedback %u, saying rtt %u, recent_dly %d, send_rate %u, recv_rate %u, ack %s",
        m_rtcpsent, feedback.has_rtt() ? feedback.rtt() : 0u,
        static_cast<int>(feedback.recent_dly()), feedback.send_rate(), feedback.recv_rate(),
        acks.c_str());
    network::buffer payload;
    if (!serialize_message(feedback, payload)) {
        ZK_LOG_ERROR(qosctrl, "cannot serialize network feedbacks");
    } else if (m_channel) {
        m_channel->async_send(payload, nullptr, kFeedbackChannelType);
    }
    schedule_next_feedback(now);
}

void NetworkStat::schedule_next_feedback(int64_t now) {
    m_next_fb_time = m_start_time + int64_t{m_rtcpsent} * kFeedbackPeriodMs;
    if (!m_service) return;
    std::shared_ptr<NetworkStat> self = shared_from_this();
    if (m_next_fb_time <= now) {
        // Late: catch up with back-to-back feedbacks.
        m_service->post([self] { self->send_feedback(); });
        return;
    }
    if (m_fb_timer) {
        m_fb_timer->async_wait(static_cast<unsigned>(m_next_fb_time - now),
                               [self] { self->send_feedback(); });
    }
}

void NetworkStat::on_recv_feedback(const network::buffer& payload) {
    QCFeedbackProto feedback;
    if (!parse_message(feedback, payload)) return;
    std::string acks;
    for (const auto& r : feedback.recver_report()) acks += " " + std::to_string(r.last_seq());
    ZK_LOG_TRACE(
        qosctrl,
        "recv feedback %u, told rtt %u, recent_dly %d, send_rate %u, recv_rate %u, acked "
        "%s, sent at %llu, ack dly %u",
        feedback.seq(), feedback.has_rtt() ? feedback.rtt() : 9999u,
        static_cast<int>(feedback.recent_dly()), feedback.send_rate(), feedback.recv_rate(),
        acks.c_str(),
        static_cast<unsigned long long>(feedback.has_sent_at() ? feedback.sent_at() : 9999),
        feedback.has_ack_dly() ? feedback.ack_dly() : 9999u);
    if (feedback.seq() <= m_rtcprecv) return;

    const int64_t now = now_ms();
    const uint32_t interval =
        static_cast<uint32_t>(std::max<int64_t>(now - m_last_fb_recv_time, 0));
    m_last_fb_recv_time = now;
    uint64_t lost_before = 0;
    for (int type = 0; type < kTypes; ++type)
        if (const auto& s = m_streams[type]) lost_before += s->m_lost_count;
    m_rtcprecv = feedback.seq();
    update_rtt_report(feedback, now);
    if (feedback.has_recv_rate()) m_peer_recv_rate = feedback.recv_rate();
    for (const auto& r : feedback.sender_report()) {
        const auto& s = r.type() < kTypes ? m_streams[r.type() + kTypes] : nullptr;
        if (!s) {
            ZK_LOG_TRACE(qosctrl, "Invalid sender report received");
            continue;
        }
        s->update_sender_report(r.last_ts(), r.last_seq(), r.pkt_count(), r.byte_count(),
                                r.drop_count());
    }
    for (const auto& r : feedback.recver_report()) {
        const auto& s = r.type() < kTypes ? m_streams[r.type()] : nullptr;
        if (!s) {
            ZK_LOG_TRACE(qosctrl, "Invalid recver report received");
            continue;
        }
        s->update_recver_report(
            r.last_ts(), r.last_seq(), r.pkt_count(), r.byte_count(), r.lost_count(),
            r.has_burst_lost() ? std::optional<uint32_t>(r.burst_lost()) : std::nullopt);
    }
    update_ack_seq_on_feedback(m_rtcprecv);
    account_congestion(interval);
    uint64_t lost_after = 0;
    for (int type = 0; type < kTypes; ++type)
        if (const auto& s = m_streams[type]) lost_after += s->m_lost_count;
    const uint32_t lost =
        lost_after > lost_before ? static_cast<uint32_t>(lost_after - lost_before) : 0;
    on_feedback_stats(m_rtcprecv, lost, interval);
    const uint32_t old_rate = m_cur_rate;
    calc_cur_rate(lost, interval);
    const uint64_t o = old_rate, n = m_cur_rate;
    if (n > o * 20 / 16 && n > o + 4000) {
        m_rate_trend = 2;
    } else if (n > o * 17 / 16 && n > o + 1000) {
        m_rate_trend = 1;
    } else if (n < o * 12 / 16 && n + 4000 < o) {
        m_rate_trend = 4;
    } else if (n < o * 15 / 16 && n + 1000 < o) {
        m_rate_trend = 3;
    } else {
        m_rate_trend = 0;
    }
    m_occupied_time = now + data_on_wire();
}

void NetworkStat::update_rtt_report(const QCFeedbackProto& feedback, int64_t now) {
    m_has_rtt = false;
    bool have = false;
    uint32_t r = 0;
    if (feedback.has_sent_at()) {
        if (const auto& audio = m_streams[QC_STREAM_AUDIO]) {
            const int64_t d = static_cast<int64_t>(static_cast<uint64_t>(now) -
                                                   (feedback.sent_at() + audio->m_time_base));
            r = d <= 0 ? 1 : static_cast<uint32_t>(d % 65536);
            m_has_rtt = true;
            have = true;
        }
    } else if (feedback.has_ack_dly()) {
        const int64_t e = std::min<uint32_t>(feedback.ack_dly(), 250);
        const int64_t value =
            now + (int64_t{m_rtcpsent} - int64_t{feedback.acked_seq()}) * kFeedbackPeriodMs -
            m_last_fb_sent_time - e;
        r = value <= 0 ? 1 : static_cast<uint32_t>(value);
        m_has_rtt = true;
        have = true;
    } else if (feedback.has_rtt()) {
        r = feedback.rtt();
        have = true;
    }
    if (have) {
        m_prev_rtt = m_rtt;
        m_rtt = r;
        m_maxrtt = std::max(m_maxrtt, r);
        if (m_tuning.calc_ack0_with_all_rtt || r < 800) {
            m_srtt = m_srtt == 0 ? r : (r + 15 * m_srtt) >> 4;
            const int64_t x = now - int64_t{feedback.seq()} * kFeedbackPeriodMs;
            m_ack0 = m_ack0 == 0 ? x : (15 * m_ack0 + x) >> 4;
            m_maxsnddly = std::max(m_maxsnddly, send_delay());
            m_maxrcvdly = std::max(m_maxrcvdly, recv_delay());
        }
    }
    ZK_LOG_TRACE(qosctrl, "RTT Update: recent %d, avg %d, has rtt %d", static_cast<int>(m_rtt),
                 static_cast<int>(m_srtt), m_has_rtt ? 1 : 0);
}

void NetworkStat::update_ack_seq_on_feedback(uint32_t n) {
    if (m_ack_queue.empty()) return;
    uint64_t s = 0;
    while (!m_ack_queue.empty() && m_ack_queue.front().first <= n) {
        s = static_cast<uint32_t>(m_ack_queue.front().second);
        m_ack_queue.pop_front();
    }
    if (m_ack_queue.empty() || s == 0) return;
    if (const auto& video = m_streams[QC_STREAM_VIDEO]) {
        m_ack_queue.pop_front();
        video->update_ack_seq(s > 1 ? s - 1 : 1, false);
        ZK_LOG_TRACE(qosctrl, "recv feedbackInfo as ack for seq: %u", static_cast<unsigned>(s));
    }
}

void NetworkStat::on_feedback_stats(uint32_t, uint32_t, uint32_t) {}

// ---- transit samples and retransmissions ----

void NetworkStat::on_transit_sample(uint32_t d) {
    m_avg_dly = static_cast<uint32_t>((uint64_t{d} + uint64_t(m_sample_count) * m_avg_dly) /
                                      (uint64_t(m_sample_count) + 1));
    ++m_sample_count;
    const uint32_t change = d > m_prev_sample ? d - m_prev_sample : m_prev_sample - d;
    m_jitter = static_cast<uint32_t>((uint64_t{change} + 15 * uint64_t{m_jitter}) >> 4);
    m_prev_sample = d;
}

void NetworkStat::request_retransmit(uint32_t type, const std::vector<uint64_t>& seqs) {
    const int32_t recv_rate = m_recv_window.rate();
    if (m_rtt >= kRequestMaxRtt || recv_rate <= kRequestMinRecvRate) {
        ZK_LOG_TRACE(qosctrl, "Did not request_retransmit cause: rtt is :%u recent recv rate: %u",
                     m_rtt, static_cast<uint32_t>(recv_rate));
        return;
    }
    QCRetransmitProto request;
    request.set_type(type);
    std::string details;
    for (uint64_t seq : seqs) {
        request.add_seq(seq);
        details += std::to_string(seq) + " ";
    }
    network::buffer payload;
    if (!serialize_message(request, payload)) return;
    ++m_resendreq;
    ZK_LOG_TRACE(qosctrl, "request_retransmit size:%d details: %s", static_cast<int>(seqs.size()),
                 details.c_str());
    if (m_channel) m_channel->async_send(payload, nullptr, kRetransmitChannelType);
}

void NetworkStat::on_recv_retransmit(const network::buffer& payload) {
    QCRetransmitProto request;
    if (!parse_message(request, payload)) return;
    m_retransmit_type = request.type();
    for (uint64_t seq : request.seq()) m_retransmit_list.push_back(seq);
    // A peer's requests are bounded: the newest numbers are the useful ones.
    while (m_retransmit_list.size() > kMaxRetransmitList) m_retransmit_list.pop_front();
}

bool NetworkStat::get_retransmit_req(uint32_t& type, std::vector<uint64_t>& seqs) {
    if (m_rtt < kResendMaxRtt && m_cur_rate > kResendMinRate && m_retransmit_type != 0) {
        type = m_retransmit_type;
        seqs.insert(seqs.end(), m_retransmit_list.begin(), m_retransmit_list.end());
        m_retransmit_list.clear();
        return true;
    }
    type = 0;
    seqs.clear();
    return false;
}

void NetworkStat::on_resend() {
    ++m_resend;
    m_retransmit_type = 0;
}

// ---- rate decision ----

bool NetworkStat::recent_change(int64_t now) const {
    return now - m_last_rate_change_time <= m_tuning.cfg_adjust_interval;
}

int32_t NetworkStat::get_cong_state(int32_t& code, std::string& reason) {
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

void NetworkStat::update_drop_audio() {
    const uint32_t b = get_base_rtt();
    const int32_t s = send_delay();
    if (m_rtt > b + m_tuning.rtt_drop_audio && s > m_tuning.send_dly_chg_drop_audio) {
        m_drop_audio = true;
    } else if (m_rtt >= b + m_tuning.rtt_cong_slight && s >= m_tuning.send_dly_chg_high) {
        // held
    } else {
        m_drop_audio = false;
    }
}

uint32_t NetworkStat::limit_to_recv_rate(uint32_t rate, int32_t& code, std::string& reason) {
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

uint32_t NetworkStat::calc_new_rate(uint32_t, uint32_t, int32_t state, int32_t& code,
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

uint32_t NetworkStat::limit_max_rate(uint32_t, uint32_t, uint32_t rate, int32_t, int32_t& code,
                                     std::string& reason) {
    if (rate <= m_tuning.cfg_max_rate) return rate;
    code += 151;
    reason += " keep it below MAX_RATE";
    return m_tuning.cfg_max_rate;
}

void NetworkStat::calc_cur_rate(uint32_t lost, uint32_t interval_ms) {
    if (m_cstat == 2 || m_cstat == 3) m_max_peer_recv = std::max(m_max_peer_recv, m_peer_recv_rate);
    if (!m_send_window.mature()) return;
    const int64_t now = now_ms();
    const uint32_t old = m_cur_rate;
    int32_t code = 0;
    std::string reason;
    const int32_t state = get_cong_state(code, reason);
    update_drop_audio();
    uint32_t rate = calc_new_rate(lost, interval_ms, state, code, reason);
    rate = limit_max_rate(lost, interval_ms, rate, state, code, reason);
    m_cur_rate = std::max<uint32_t>(rate, 1);
    m_algo_stats.record(code, m_cur_rate);
    if (m_cur_rate != old) {
        if (m_bandwidth_cb) {
            int64_t bw = int64_t{m_cur_rate} * 8 - m_audio_reserve;
            if (bw >= 0) {
                if (m_fec_enabled) bw = (100 - int64_t{calc_fec_ratio(m_cur_rate * 8)}) * bw / 100;
                const int64_t result = smooth_encoder_bandwidth(bw, now);
                m_bandwidth_cb(static_cast<int>(result));
            }
        }
        m_last_rate_change_time = now;
        m_rtt_at_rate_change = m_rtt;
    }
    ZK_LOG_TRACE(qosctrl,
                 "BWCalc rate %u, last_rate: %u, stable %u, snd %lu, rcv %lu, rtt %u, pkt_loss %u, "
                 "unack %llu, dly_on_wire %d, snd_dly %d, rcv_dly %d, cstat %d->%d, reason %s",
                 m_cur_rate, old, m_stable_rate,
                 static_cast<unsigned long>(std::max(m_send_window.rate(), 0)),
                 static_cast<unsigned long>(m_peer_recv_rate), m_rtt, lost,
                 static_cast<unsigned long long>(unacked_bytes()), data_on_wire(), send_delay(),
                 recv_delay(), m_prev_cstat, m_cstat, reason.c_str());
}

int64_t NetworkStat::smooth_encoder_bandwidth(int64_t bw, int64_t now) {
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
    int64_t result;
    if (bw > up) {
        ZK_LOG_TRACE(qosctrl, "bw(%d) rate increase exceed 15%%, set bw to(%d)",
                     static_cast<int>(bw), static_cast<int>(up));
        result = up;
    } else {
        const int64_t down = int64_t{m_last_encode_rate} * 85 / 100;
        if (bw >= down) {
            ZK_LOG_TRACE(qosctrl, "bw is normal, set m_last_encode_rate(%d) to bw(%d)",
                         static_cast<int>(m_last_encode_rate), static_cast<int>(bw));
            result = bw;
        } else {
            ZK_LOG_TRACE(qosctrl, "bw(%d) rate decrease exceed 15%%, set bw to(%d)",
                         static_cast<int>(bw), static_cast<int>(down));
            result = down;
        }
    }
    m_last_encode_rate = static_cast<uint32_t>(result);
    return result;
}

uint32_t NetworkStat::calc_fec_ratio(uint32_t bits_per_second) {
    const auto& video = m_streams[QC_STREAM_VIDEO];
    if (!video) return 0;
    const uint32_t r = video->m_recent_random_loss_rate;
    ZK_LOG_TRACE(qosctrl, "get_recent_random_loss_rate:%d", static_cast<int>(r));
    m_avg_lost_ratio =
        std::min<uint32_t>(static_cast<uint32_t>(0.7 * m_avg_lost_ratio + 0.3 * r), 8000);
    const uint32_t a = m_avg_lost_ratio;
    const uint32_t rate = bits_per_second;
    uint32_t b;
    if (a < 100 || rate < 100000) {
        b = 0;
    } else if (a < 800 || rate < 200000) {
        b = 25;
    } else if (a < 1000 || rate < 400000) {
        b = 35;
    } else if (a < 2000 || rate < 500000) {
        b = 50;
    } else {
        b = 80;
    }
    m_fec_ratio = b * 100 / (b + 100);
    ZK_LOG_TRACE(qosctrl,
                 "fec_ratio %d, average_lost_ratio:%d, curr_rate:%d, recent_lost_rate: %d, "
                 "fec_result: %d",
                 static_cast<int>(m_fec_ratio), static_cast<int>(m_avg_lost_ratio),
                 static_cast<int>(rate), static_cast<int>(r), static_cast<int>(b));
    return m_fec_ratio;
}

// ---- quality metrics ----

void NetworkStat::account_congestion(uint32_t interval) {
    const bool video = m_streams[QC_STREAM_VIDEO] || m_streams[QC_STREAM_VIDEO + kTypes];
    CongBlock& block = video ? m_video_cong : m_audio_cong;
    block[kRttTime] += uint64_t{m_rtt} * interval;
    block[kTotal] += interval;
    block[kLifetime] += interval;
    if (m_rtt > 800 && recv_delay() > 150) {
        if (m_rtt > 1200) {
            block[kHigh] += interval;
            if (m_rate_trend == 2) block[kIncreasing] += interval;
            if (m_rate_trend == 4) block[kDecreasing] += interval;
        } else {
            block[kSlight] += interval;
        }
        if (m_recv_window.rate() > 2000) block[kActive] += interval;
    }
}

void NetworkStat::reset_cong_stats() {
    for (CongBlock* block : {&m_audio_cong, &m_video_cong})
        for (int i = kRttTime; i <= kTotal; ++i) (*block)[i] = 0;
}

void NetworkStat::get_quality_metrics(std::string& text) {
    std::string out;
    std::string qos_algo;
    if (auto* cfg = init::DynamicCfg::getInstance(); cfg && cfg->get_cfg_attr("qos_algo", qos_algo))
        out += "qosalgo=" + qos_algo + "&";
    out += "nsalgo=" + std::to_string(netstat_strategy());
    auto block = [&](const CongBlock& b, const char p) {
        const uint64_t total = b[kTotal] == 0 ? 1 : b[kTotal];
        out += std::string("&") + p + "total=" + std::to_string(b[kTotal]);
        out += std::string("&") + p + "avgrtt=" + std::to_string(b[kRttTime] / total);
        out += std::string("&") + p + "scong=" + std::to_string(b[kSlight]);
        out += std::string("&") + p + "hcong=" + std::to_string(b[kHigh]);
        out += std::string("&") + p + "acong=" + std::to_string(b[kActive]);
        out += std::string("&") + p + "inccong=" + std::to_string(b[kIncreasing]);
        out += std::string("&") + p + "deccong=" + std::to_string(b[kDecreasing]);
    };
    block(m_video_cong, 'v');
    block(m_audio_cong, 'a');

    auto increase = [](uint64_t current, uint64_t& baseline) {
        const uint64_t d = current > baseline ? current - baseline : 0;
        return d;
    };
    auto per_10000 = [](uint64_t part, uint64_t whole) {
        return whole == 0 ? uint64_t{0} : part * 10000 / whole;
    };
    if (const auto& v = m_streams[QC_STREAM_VIDEO + kTypes]) {
        Baselines& b = m_video_base;
        const uint64_t bytes = increase(v->m_recv_bytes, b.bytes);
        const uint64_t packets = increase(v->m_recv_count, b.packets);
        const uint64_t lost = increase(v->m_lost_count, b.lost);
        const uint64_t burst = increase(v->m_burst_lost, b.burst);
        const uint64_t dropped = std::min(increase(v->m_drop_count, b.dropped), lost);
        const uint64_t recovered = increase(v->m_recovered_count, b.recovered);
        b.bytes = v->m_recv_bytes;
        b.packets = v->m_recv_count;
        b.lost = v->m_lost_count;
        b.burst = v->m_burst_lost;
        b.dropped += dropped;
        b.recovered += recovered;
        const uint64_t n = packets + lost;
        out += "&vbps=" + std::to_string(bytes * 8000 / (m_video_cong[kTotal] + 1));
        out += "&vtotpkt=" + std::to_string(n);
        out += "&vloss=" + std::to_string(per_10000(lost, n));
        out += "&vdrop=" + std::to_string(per_10000(dropped, n));
        out += "&vbstlost=" + std::to_string(n == 0 ? 0 : burst);
        out += "&vlosspkt=" + std::to_string(n == 0 ? 0 : lost);
        out += "&vrecoved=" + std::to_string(n == 0 ? 0 : recovered);
        out += "&fec_ratio=" + std::to_string(m_fec_ratio);
    }
    if (const auto& f = m_streams[QC_STREAM_VIDEO_FEC + kTypes]) {
        Baselines& b = m_video_fec_base;
        const uint64_t packets = increase(f->m_recv_count, b.packets);
        const uint64_t lost = increase(f->m_lost_count, b.lost);
        const uint64_t burst = increase(f->m_burst_lost, b.burst);
        const uint64_t dropped = std::min(increase(f->m_drop_count, b.dropped), lost);
        b.packets = f->m_recv_count;
        b.lost = f->m_lost_count;
        b.burst = f->m_burst_lost;
        b.dropped += dropped;
        const bool any = packets + lost != 0;
        out += "&vfecrecv=" + std::to_string(any ? packets : 0);
        out += "&vfecloss=" + std::to_string(any ? lost : 0);
        out += "&vfbstloss=" + std::to_string(any ? burst : 0);
        out += "&vfdrop=" + std::to_string(any ? dropped : 0);
    }
    if (const auto& a = m_streams[QC_STREAM_AUDIO + kTypes]) {
        Baselines& b = m_audio_base;
        const uint64_t bytes = increase(a->m_recv_bytes, b.bytes);
        const uint64_t packets = increase(a->m_recv_count, b.packets);
        const uint64_t lost = increase(a->m_lost_count, b.lost);
        // Signed: a burst count that fell adds to the random losses.
        const int64_t burst = static_cast<int64_t>(a->m_burst_lost) - static_cast<int64_t>(b.burst);
        const uint64_t dropped = std::min(increase(a->m_drop_count, b.dropped), lost);
        b.bytes = a->m_recv_bytes;
        b.packets = a->m_recv_count;
        b.lost = a->m_lost_count;
        b.burst = a->m_burst_lost;
        b.dropped += dropped;
        const uint64_t n = packets + lost;
        const int64_t random = static_cast<int64_t>(lost) - burst;
        out += "&abps=" +
               std::to_string(bytes * 8000 / (m_video_cong[kTotal] + m_audio_cong[kTotal] + 1));
        out += "&aloss=" + std::to_string(per_10000(lost, n));
        out += "&adrop=" + std::to_string(per_10000(dropped, n));
        out += "&aranloss=" +
               std::to_string(per_10000(random > 0 ? static_cast<uint64_t>(random) : 0, n));
    }
    out += m_algo_stats.report();
    m_algo_stats.clear();
    out += "&currtt=" + std::to_string(m_rtt);
    out += "&rtcpsent=" + std::to_string(m_rtcpsent);
    out += "&rtcprecv=" + std::to_string(m_rtcprecv);
    out += "&maxrtt=" + std::to_string(m_maxrtt);
    out += "&maxsnddly=" + std::to_string(m_maxsnddly);
    out += "&maxrcvdly=" + std::to_string(m_maxrcvdly);
    out += "&tgtsndbps=" + std::to_string(uint64_t{m_cur_rate} * 8);
    out += "&resendreq=" + std::to_string(m_resendreq);
    out += "&resend=" + std::to_string(m_resend);
    m_maxrtt = 0;
    m_maxsnddly = 0;
    m_maxrcvdly = 0;
    m_resendreq = 0;
    m_resend = 0;
    text = out;
    ZK_LOG_INFO(qosctrl, "Metrics: %s", text.c_str());
}

}  // namespace zindrok::qos
