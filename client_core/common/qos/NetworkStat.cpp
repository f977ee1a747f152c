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

NetworkStat::NetworkStat(std::shared_ptr<network::network_service> service,
                         std::shared_ptr<network::QCStubChannel> channel) {
    m_service = std::move(service);
    m_channel = std::move(channel);
    if (m_service) m_fb_timer = network::timer::create(m_service);
}

NetworkStat::~NetworkStat() = default;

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
    // The peer's numbers are 32-bit unsigned: cut to what an int holds
    // rather than wrapped below zero.
    const auto reportable = [](uint64_t value) {
        return static_cast<int>(std::min<uint64_t>(value, INT32_MAX));
    };
    if (m_ratestat_cb[0]) m_ratestat_cb[0](reportable(uint64_t{m_peer_recv_rate} * 8));
    if (m_ratestat_cb[1]) m_ratestat_cb[1](m_recv_window.rate() * 8);
    if (m_rttstat_cb) m_rttstat_cb(reportable(m_rtt));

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

void NetworkStat::on_feedback_stats(uint32_t, uint32_t, uint32_t) {}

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

}  // namespace zindrok::qos
