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
    // Every number names a strategy (the unknown ones the base), but not one
    // past 32 bits.
    g_strategy = cfg_number("netstat_strategy", INT32_MIN, INT32_MAX, g_strategy.load());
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
                         std::shared_ptr<network::QCStubChannel> channel)
    : m_streams(m_config.tuning().rate_calc_window),
      m_ledger(now_ms()),
      m_pacing(m_config.min_rate(), now_ms()),
      m_path(m_config.tuning(), m_ledger),
      m_rate(m_config.tuning(), RateState{.stable_rate = m_config.min_rate()}),
      m_budget(m_config.tuning()),
      m_service(std::move(service)),
      m_channel(std::move(channel)) {
    if (m_service) m_fb_timer = network::timer::create(m_service);
}

NetworkStat::~NetworkStat() = default;

void NetworkStat::notify_video_streams() {
    if (!m_qos_notify_callback) return;
    const int count = m_streams.video_slots();
    ZK_LOG_INFO(qosctrl, "call m_qos_notify_callback with %d", count);
    m_qos_notify_callback(count, static_cast<int>(m_pacing.cur_rate() * 8),
                          m_encoder.audio_reserve_slot());
}

int32_t NetworkStat::init_stream(int32_t type, int32_t direction) {
    if (!m_streams.open(type, direction)) {
        ZK_LOG_ERROR(qosctrl,
                     "NetworkStat::init_stream() fails because invalid param direction=%d type=%d",
                     direction, type);
        return QC_ERROR;
    }
    if (type == QC_STREAM_VIDEO) {
        m_streams.send_window().reset();
        m_streams.recv_window().reset();
        const int64_t now = now_ms();
        m_rate.on_video_start(now);
        if (direction == QC_DIR_SEND) m_encoder.on_video_send_start(now);
        notify_video_streams();
    }
    return QC_OK;
}

int32_t NetworkStat::stop_stream(int32_t type, int32_t direction) {
    if (!m_streams.close(type, direction)) {
        ZK_LOG_ERROR(qosctrl,
                     "NetworkStat::stop_stream() fails because invalid param direction=%d type=%d",
                     direction, type);
        return QC_ERROR;
    }
    if (type == QC_STREAM_VIDEO) {
        m_rate.on_video_stop();
        if (direction == QC_DIR_SEND) m_encoder.on_video_send_stop();
        m_metrics.forget_video_counts();
        notify_video_streams();
    }
    return QC_OK;
}

std::shared_ptr<StreamStat> NetworkStat::get_stream_stat(int32_t type, int32_t direction) const {
    return m_streams.get(type, direction);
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
    if (m_ratestat_cb[0])
        m_ratestat_cb[0](reportable(static_cast<uint64_t>(m_ledger.peer_recv_rate()) * 8));
    if (m_ratestat_cb[1]) m_ratestat_cb[1](m_streams.recv_window().rate() * 8);
    if (m_rttstat_cb) m_rttstat_cb(reportable(m_path.rtt()));

    QCFeedbackProto feedback;
    const uint32_t number = m_ledger.record_sent(now);
    const uint32_t accepted = m_ledger.feedbacks_accepted();
    feedback.set_seq(number);
    feedback.set_acked_seq(accepted);
    feedback.set_send_rate(static_cast<uint32_t>(m_streams.send_window().rate()));
    feedback.set_recv_rate(static_cast<uint32_t>(m_streams.recv_window().rate()));
    feedback.set_recent_dly(m_ledger.avg_dly());
    feedback.set_jitter(m_ledger.jitter());
    if (m_path.has_rtt()) feedback.set_rtt(m_path.rtt());
    if (const auto& video = stream(QC_STREAM_VIDEO, QC_DIR_SEND))
        m_ledger.expect_ack(number, video->m_last_seq);
    // Fresh audio: the packet with the newest audio timestamp came less than
    // 200 ms ago.
    const auto& audio = stream(QC_STREAM_AUDIO, QC_DIR_RECV);
    const bool fresh = audio && audio->m_newest_ts_time != 0 &&
                       now - static_cast<int64_t>(audio->m_newest_ts_time) < 200;
    const int64_t since_recv = now - m_ledger.last_recv_time();
    const bool answer_with_audio = fresh && (accepted == 0 || since_recv <= kFeedbackPeriodMs);
    if (answer_with_audio) {
        feedback.set_sent_at(
            audio->m_newest_ts +
            static_cast<uint64_t>(now - static_cast<int64_t>(audio->m_newest_ts_time)));
    } else if (accepted > 0) {
        feedback.set_ack_dly(static_cast<uint32_t>(std::max<int64_t>(since_recv, 0)));
    }
    m_ledger.reset_transit();

    std::string acks;
    for (int type = 0; type < kTypes; ++type) {
        if (const auto& s = stream(type, QC_DIR_SEND)) {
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
        if (const auto& s = stream(type, QC_DIR_RECV)) {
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
        number, feedback.has_rtt() ? feedback.rtt() : 0u, static_cast<int>(feedback.recent_dly()),
        feedback.send_rate(), feedback.recv_rate(), acks.c_str());
    network::buffer payload;
    if (!serialize_message(feedback, payload)) {
        ZK_LOG_ERROR(qosctrl, "cannot serialize network feedbacks");
    } else if (m_channel) {
        m_channel->async_send(payload, nullptr, kFeedbackChannelType);
    }
    schedule_next_feedback(now);
}

void NetworkStat::schedule_next_feedback(int64_t now) {
    m_next_fb_time = m_start_time + int64_t{m_ledger.feedbacks_sent()} * kFeedbackPeriodMs;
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

    const int64_t now = now_ms();
    uint32_t interval = 0;
    if (!m_ledger.accept(feedback.seq(), now, interval)) return;
    const uint64_t lost_before = m_streams.lost_sent();
    m_path.update_rtt_report(feedback, now, stream(QC_STREAM_AUDIO, QC_DIR_SEND).get());
    if (feedback.has_recv_rate()) m_ledger.set_peer_recv_rate(feedback.recv_rate());
    for (const auto& r : feedback.sender_report()) {
        const auto& s =
            stream(static_cast<int32_t>(std::min<uint32_t>(r.type(), kTypes)), QC_DIR_RECV);
        if (!s) {
            ZK_LOG_TRACE(qosctrl, "Invalid sender report received");
            continue;
        }
        s->update_sender_report(r.last_ts(), r.last_seq(), r.pkt_count(), r.byte_count(),
                                r.drop_count());
    }
    for (const auto& r : feedback.recver_report()) {
        const auto& s =
            stream(static_cast<int32_t>(std::min<uint32_t>(r.type(), kTypes)), QC_DIR_SEND);
        if (!s) {
            ZK_LOG_TRACE(qosctrl, "Invalid recver report received");
            continue;
        }
        s->update_recver_report(
            r.last_ts(), r.last_seq(), r.pkt_count(), r.byte_count(), r.lost_count(),
            r.has_burst_lost() ? std::optional<uint32_t>(r.burst_lost()) : std::nullopt);
    }
    const uint32_t accepted = m_ledger.feedbacks_accepted();
    m_ledger.update_ack_seq_on_feedback(accepted, stream(QC_STREAM_VIDEO, QC_DIR_SEND).get());
    m_metrics.account_congestion({interval, m_streams.video_slots() > 0, m_path.rtt(),
                                  m_path.recv_delay(now), m_rate.state().rate_trend,
                                  m_streams.recv_window().rate()});
    const uint64_t lost_after = m_streams.lost_sent();
    const uint32_t lost =
        lost_after > lost_before ? static_cast<uint32_t>(lost_after - lost_before) : 0;
    on_feedback_stats(accepted, lost, interval);
    const uint32_t old_rate = m_pacing.cur_rate();
    calc_cur_rate(lost, interval);
    m_rate.note_trend(old_rate, m_pacing.cur_rate());
    m_pacing.set_occupied_time(now + data_on_wire());
}

void NetworkStat::on_feedback_stats(uint32_t, uint32_t, uint32_t) {}

PathReading NetworkStat::reading() {
    PathReading r;
    r.now = now_ms();
    r.rtt = m_path.rtt();
    r.unacked_bytes = m_streams.unacked_bytes();
    r.cur_rate = m_pacing.cur_rate();
    r.data_on_wire = m_path.data_on_wire(r.now, r.unacked_bytes, r.cur_rate);
    r.send_delay = m_path.send_delay(r.now);
    r.peer_recv_rate = m_ledger.peer_recv_rate();
    r.send_rate = m_streams.send_window().rate();
    return r;
}

int32_t NetworkStat::recv_delay() const { return m_path.recv_delay(now_ms()); }

int32_t NetworkStat::send_delay() const { return m_path.send_delay(now_ms()); }

int32_t NetworkStat::data_on_wire() const {
    return m_path.data_on_wire(now_ms(), m_streams.unacked_bytes(), m_pacing.cur_rate());
}

uint32_t NetworkStat::calc_fec_ratio(uint32_t bits_per_second) {
    return m_fec.calc_fec_ratio(bits_per_second, stream(QC_STREAM_VIDEO, QC_DIR_SEND).get());
}

void NetworkStat::on_bytes_sent(uint32_t bytes) { m_pacing.on_bytes_sent(bytes, now_ms()); }

void NetworkStat::request_retransmit(uint32_t type, const std::vector<uint64_t>& seqs) {
    network::buffer payload;
    if (!m_retransmit.make_request(type, seqs, m_path.rtt(), m_streams.recv_window().rate(),
                                   payload))
        return;
    if (m_channel) m_channel->async_send(payload, nullptr, kRetransmitChannelType);
}

void NetworkStat::on_recv_retransmit(const network::buffer& payload) {
    m_retransmit.on_recv_retransmit(payload);
}

bool NetworkStat::get_retransmit_req(uint32_t& type, std::vector<uint64_t>& seqs) {
    return m_retransmit.get_retransmit_req(type, seqs, m_path.rtt(), m_pacing.cur_rate());
}

int32_t NetworkStat::get_cong_state(int32_t& code, std::string& reason) {
    return m_rate.classify(reading(), m_rate.thresholds(get_base_rtt()), code, reason);
}

uint32_t NetworkStat::calc_new_rate(uint32_t, uint32_t, int32_t state, int32_t& code,
                                    std::string& reason) {
    return m_rate.calc_new_rate(reading(), state, tuning().cfg_adjust_interval, code, reason);
}

uint32_t NetworkStat::limit_to_recv_rate(uint32_t rate, int32_t& code, std::string& reason) {
    return m_rate.limit_to_recv_rate(rate, reading(), code, reason);
}

uint32_t NetworkStat::limit_max_rate(uint32_t, uint32_t, uint32_t rate, int32_t, int32_t& code,
                                     std::string& reason) {
    return m_rate.limit_max_rate(rate, code, reason);
}

void NetworkStat::get_send_bytes(int32_t& bytes_left, bool& drop_audio, int32_t& bytes_fec) {
    const BudgetInputs in{get_base_rtt(), m_rate.state().cstat, m_pacing.occupied_time(),
                          static_cast<bool>(stream(QC_STREAM_VIDEO, QC_DIR_SEND))};
    m_budget.get_send_bytes(reading(), in, bytes_left, drop_audio, bytes_fec);
}

void NetworkStat::update_drop_audio() {
    m_budget.update_drop_audio(m_path.rtt(), get_base_rtt(), send_delay());
}

void NetworkStat::get_quality_metrics(std::string& text) {
    LinkSummary link;
    link.rtt = m_path.rtt();
    link.feedbacks_sent = m_ledger.feedbacks_sent();
    link.feedbacks_accepted = m_ledger.feedbacks_accepted();
    link.max_rtt = m_path.max_rtt();
    link.max_send_delay = m_path.max_send_delay();
    link.max_recv_delay = m_path.max_recv_delay();
    link.cur_rate = m_pacing.cur_rate();
    link.resend_requests = m_retransmit.resend_requests();
    link.resent = m_retransmit.resent();
    link.fec_ratio = m_fec.fec_ratio();
    text = m_metrics.report(m_streams, link);
    m_path.reset_peaks();
    m_retransmit.reset_counts();
    ZK_LOG_INFO(qosctrl, "Metrics: %s", text.c_str());
}

void NetworkStat::calc_cur_rate(uint32_t lost, uint32_t interval_ms) {
    m_rate.note_peer_recv_rate(m_ledger.peer_recv_rate());
    if (!m_streams.send_window().mature()) return;
    const int64_t now = now_ms();
    const uint32_t old = m_pacing.cur_rate();
    int32_t code = 0;
    std::string reason;
    const int32_t state = get_cong_state(code, reason);
    update_drop_audio();
    uint32_t rate = calc_new_rate(lost, interval_ms, state, code, reason);
    rate = limit_max_rate(lost, interval_ms, rate, state, code, reason);
    m_pacing.set_rate(std::max<uint32_t>(rate, 1));
    const uint32_t cur = m_pacing.cur_rate();
    m_metrics.record_decision(code, cur);
    if (cur != old) {
        if (m_bandwidth_cb) {
            int64_t bw = int64_t{cur} * 8 - m_encoder.audio_reserve();
            if (bw >= 0) {
                if (m_fec.fec_enabled()) bw = (100 - int64_t{calc_fec_ratio(cur * 8)}) * bw / 100;
                const int64_t result = m_encoder.smooth_encoder_bandwidth(bw, now);
                m_bandwidth_cb(static_cast<int>(result));
            }
        }
        m_rate.on_rate_changed(now, m_path.rtt());
    } else if (m_bandwidth_cb && m_encoder.behind_target()) {
        // The rate stays, but the encoder's last rise was held back: it steps
        // on toward the rate. The rate rises only when as much is sent as it
        // allows, so an encoder held below it would hold it where it is.
        m_bandwidth_cb(
            static_cast<int>(m_encoder.smooth_encoder_bandwidth(m_encoder.target(), now)));
    }
    ZK_LOG_TRACE(qosctrl,
                 "BWCalc rate %u, last_rate: %u, stable %u, snd %lu, rcv %lu, rtt %u, pkt_loss %u, "
                 "unack %llu, dly_on_wire %d, snd_dly %d, rcv_dly %d, cstat %d->%d, reason %s",
                 cur, old, m_rate.state().stable_rate,
                 static_cast<unsigned long>(std::max(m_streams.send_window().rate(), 0)),
                 static_cast<unsigned long>(m_ledger.peer_recv_rate()), m_path.rtt(), lost,
                 static_cast<unsigned long long>(m_streams.unacked_bytes()), data_on_wire(),
                 send_delay(), recv_delay(), m_rate.state().prev_cstat, m_rate.state().cstat,
                 reason.c_str());
}

}  // namespace zindrok::qos
