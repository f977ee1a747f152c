#include "client_core/common/qos/NetMeasurer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/random.h"
#include "client_base/sys/clock.h"
#include "client_core/common/qos/FeedbackWire.h"
#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {

namespace {

int64_t now_ms() { return pr::steady_ms(); }

// Touched on the poll thread only.
std::set<std::shared_ptr<RTTMeasurer>>& rtt_measuring() {
    static std::set<std::shared_ptr<RTTMeasurer>> set;
    return set;
}
std::set<std::shared_ptr<BandwidthMeasurer>>& bw_measuring() {
    static std::set<std::shared_ptr<BandwidthMeasurer>> set;
    return set;
}

}  // namespace

// ---- round trip ----

std::shared_ptr<RTTMeasurer> RTTMeasurer::create(std::shared_ptr<network::network_service> service,
                                                 std::shared_ptr<network::QCStubChannel> channel,
                                                 result_callback callback) {
    return std::shared_ptr<RTTMeasurer>(
        new RTTMeasurer(std::move(service), std::move(channel), std::move(callback)));
}

RTTMeasurer::RTTMeasurer(std::shared_ptr<network::network_service> service,
                         std::shared_ptr<network::QCStubChannel> channel, result_callback callback)
    : m_service(std::move(service)),
      m_channel(std::move(channel)),
      m_callback(std::move(callback)),
      m_probe_id(pr::rand()),
      m_result_timer(m_service ? network::timer::create(m_service) : nullptr) {}

void RTTMeasurer::start_measure() {
    auto self = shared_from_this();
    if (m_service) m_service->post([self] { self->start_measure_i(); });
}

void RTTMeasurer::start_measure_i() {
    ZK_LOG_INFO(qosctrl, "RTT Measuring starts");
    auto self = shared_from_this();
    rtt_measuring().insert(self);
    m_measuring = true;
    m_send_time = now_ms();
    RTTMeasurerProto probe;
    probe.set_measure_id(m_probe_id);
    network::buffer payload;
    if (!serialize_message(probe, payload)) {
        ZK_LOG_ERROR(qosctrl, "RTT Measuring stops due to invalid parameters");
        m_measuring = false;
        if (m_callback) m_callback(QC_ERR_PROTOBUF, 0);
        return;
    }
    m_channel->async_receive([self](const network::buffer& p) { self->on_recv_result(p); },
                             kRttEchoType);
    if (m_result_timer) m_result_timer->async_wait(kWaitMs, [self] { self->on_result_timer(); });
    m_channel->async_send(payload, nullptr, kRttProbeType);
}

void RTTMeasurer::on_recv_result(const network::buffer& payload) {
    if (!m_measuring) return;
    RTTMeasurerProto echo;
    if (!parse_message(echo, payload) || echo.measure_id() != m_probe_id) return;
    const int rtt = static_cast<int>(static_cast<uint32_t>(now_ms() - m_send_time));
    ZK_LOG_INFO(qosctrl, "RTT Measuring finishes with the RTT of %d ms", rtt);
    if (m_result_timer) m_result_timer->cancel();
    finish(QC_OK, rtt);
}

void RTTMeasurer::on_result_timer() {
    if (!m_measuring) return;
    m_channel->cancel_receive(kRttEchoType);
    ZK_LOG_WARN(qosctrl, "RTT Measuring stops due to timeout");
    finish(QC_ERR_TIMEOUT, 0);
}

void RTTMeasurer::finish(int32_t result, int rtt_ms) {
    m_measuring = false;
    auto self = shared_from_this();
    rtt_measuring().erase(self);
    if (m_callback) m_callback(result, rtt_ms);
}

void RTTMeasurer::stop() {
    if (m_channel) m_channel->cancel_receive(kRttEchoType);
    if (m_result_timer) m_result_timer->cancel();
    // A waiting caller learns that the measurement ended.
    if (m_measuring) {
        m_measuring = false;
        if (m_callback) m_callback(QC_ERROR, 0);
    }
}

void RTTMeasurer::stop_all() {
    auto running = std::move(rtt_measuring());
    rtt_measuring().clear();
    for (const auto& m : running) m->stop();
}

// ---- bandwidth ----

std::shared_ptr<BandwidthMeasurer> BandwidthMeasurer::create(
    std::shared_ptr<network::network_service> service,
    std::shared_ptr<network::QCStubChannel> channel, result_callback callback, int32_t probe_size,
    int32_t rate, int32_t duration_s) {
    return std::shared_ptr<BandwidthMeasurer>(new BandwidthMeasurer(
        std::move(service), std::move(channel), std::move(callback), probe_size, rate, duration_s));
}

BandwidthMeasurer::BandwidthMeasurer(std::shared_ptr<network::network_service> service,
                                     std::shared_ptr<network::QCStubChannel> channel,
                                     result_callback callback, int32_t probe_size, int32_t rate,
                                     int32_t duration_s)
    : m_service(std::move(service)),
      m_channel(std::move(channel)),
      m_callback(std::move(callback)),
      m_probe_size(probe_size),
      m_rate(rate),
      m_probe_id(pr::rand()),
      m_start_time(now_ms()),
      m_send_timer(m_service ? network::timer::create(m_service) : nullptr),
      m_result_timer(m_service ? network::timer::create(m_service) : nullptr) {
    if (probe_size != 0) m_total = static_cast<int32_t>(int64_t{rate} * duration_s / probe_size);
}

void BandwidthMeasurer::start_measure() {
    auto self = shared_from_this();
    if (m_service) m_service->post([self] { self->start_measure_i(); });
}

void BandwidthMeasurer::start_measure_i() {
    ZK_LOG_INFO(qosctrl, "Bandwidth Measuring starts");
    if (m_probe_size < 32 || m_probe_size > kMaxProbeSize || m_probe_size >= m_rate ||
        m_total < 0) {
        ZK_LOG_ERROR(qosctrl, "Bandwidth Measuring stops due to invalid parameters");
        if (m_callback) m_callback(QC_ERROR, 0, 0);
        return;
    }
    auto self = shared_from_this();
    m_channel->async_receive([self](const network::buffer& p) { self->on_recv_result(p); },
                             kBandwidthResultType);
    bw_measuring().insert(self);
    m_measuring = true;
    on_send_timer();
}

void BandwidthMeasurer::on_send_timer() {
    if (!m_measuring) return;
    int64_t due;
    if (m_total < 1) {
        m_total = 16;
        due = 16;
    } else {
        const int64_t elapsed = static_cast<uint32_t>(now_ms() - m_start_time);
        due = elapsed * m_rate / 1000 / m_probe_size - m_sent;
        if (m_sent + due > m_total) due = m_total - m_sent;
    }
    for (int64_t i = 0; i < due; ++i) {
        BWMeasurerProto probe;
        probe.set_measure_id(static_cast<uint32_t>(m_probe_id));
        probe.set_pkt_id(static_cast<uint32_t>(m_sent + i + 1));
        probe.set_pkt_count(static_cast<uint32_t>(m_total));
        probe.set_pkt_size(static_cast<uint32_t>(m_probe_size));
        network::buffer message;
        if (!serialize_message(probe, message) ||
            message.size() > static_cast<size_t>(m_probe_size)) {
            ZK_LOG_ERROR(qosctrl, "Bandwidth Measuring stops due to protobuf serialization error");
            m_measuring = false;
            if (m_callback) m_callback(QC_ERR_PROTOBUF, 0, 0);
            return;
        }
        network::buffer payload(static_cast<size_t>(m_probe_size));  // zeroed
        payload.write(message.data(), message.size(), 0);
        m_channel->async_send(payload, nullptr, kBandwidthProbeType);
    }
    if (due > 0) m_sent += static_cast<int32_t>(due);
    auto self = shared_from_this();
    if (m_sent < m_total) {
        if (m_send_timer) m_send_timer->async_wait(kStepMs, [self] { self->on_send_timer(); });
    } else if (m_result_timer) {
        m_result_timer->async_wait(kWaitMs, [self] { self->on_result_timer(); });
    }
}

void BandwidthMeasurer::on_recv_result(const network::buffer& payload) {
    if (!m_measuring) return;
    BWResultProto result;
    if (!parse_message(result, payload) || result.measure_id() != m_probe_id) return;
    if (result.bandwidth() < 0 || result.loss_rate() < 0 || result.loss_rate() > 100) {
        // Not a verdict on our train: the time-out ends the measurement.
        ZK_LOG_WARN(qosctrl, "Bandwidth Measuring: refused the result %d bytes/sec, %d%% lost",
                    result.bandwidth(), result.loss_rate());
        return;
    }
    ZK_LOG_INFO(qosctrl, "Bandwidth Measuring finishes, with the bandwidth %d bytes/sec, %d%% lost",
                result.bandwidth(), result.loss_rate());
    if (m_send_timer) m_send_timer->cancel();
    if (m_result_timer) m_result_timer->cancel();
    finish(QC_OK, result.bandwidth(), result.loss_rate());
}

void BandwidthMeasurer::on_result_timer() {
    if (!m_measuring) return;
    m_channel->cancel_receive(kBandwidthResultType);
    ZK_LOG_WARN(qosctrl, "Bandwidth Measuring stops due to timeout");
    finish(QC_ERR_TIMEOUT, 0, 0);
}

void BandwidthMeasurer::finish(int32_t result, int bandwidth, int loss) {
    m_measuring = false;
    auto self = shared_from_this();
    bw_measuring().erase(self);
    if (m_callback) m_callback(result, bandwidth, loss);
}

void BandwidthMeasurer::stop() {
    if (m_channel) m_channel->cancel_receive(kBandwidthResultType);
    if (m_send_timer) m_send_timer->cancel();
    if (m_result_timer) m_result_timer->cancel();
    if (m_measuring) {
        m_measuring = false;
        if (m_callback) m_callback(QC_ERROR, 0, 0);
    }
}

void BandwidthMeasurer::stop_all() {
    auto running = std::move(bw_measuring());
    bw_measuring().clear();
    for (const auto& m : running) m->stop();
}

// ---- answering side ----

std::shared_ptr<NetMeasurerDaemon> NetMeasurerDaemon::create(
    std::shared_ptr<network::QCStubChannel> channel) {
    return std::shared_ptr<NetMeasurerDaemon>(new NetMeasurerDaemon(std::move(channel)));
}

NetMeasurerDaemon::NetMeasurerDaemon(std::shared_ptr<network::QCStubChannel> channel)
    : m_channel(std::move(channel)) {
    if (m_channel && m_channel->service())
        m_session_timer = network::timer::create(m_channel->service());
}

void NetMeasurerDaemon::start() {
    if (m_running || !m_channel) return;
    auto self = shared_from_this();
    m_channel->async_receive([self](const network::buffer& p) { self->on_recv_measure_rtt(p); },
                             kRttProbeType);
    m_channel->async_receive([self](const network::buffer& p) { self->on_recv_measure_bw(p); },
                             kBandwidthProbeType);
    m_running = true;
    ZK_LOG_INFO(qosctrl, "NetMeasurerDaemon starts");
}

void NetMeasurerDaemon::on_recv_measure_rtt(const network::buffer& payload) {
    if (!m_running) return;
    RTTMeasurerProto probe;
    if (!parse_message(probe, payload)) return;
    m_channel->async_send(payload, nullptr, kRttEchoType);
}

void NetMeasurerDaemon::on_recv_measure_bw(const network::buffer& payload) {
    if (!m_running) return;
    // Only the message: the zero padding after it would read as a zero key.
    network::buffer message = payload;
    message.set_size(std::min(payload.size(), kProbeMessageBytes));
    BWMeasurerProto probe;
    if (!parse_message(probe, message)) return;
    const int64_t now = now_ms();
    if (probe.measure_id() == m_session_id) {
        ++m_received;
        m_last_time = now;
        if (static_cast<int64_t>(probe.pkt_id()) >= m_expected) {
            ZK_LOG_TRACE(qosctrl, "Recv last packet of BWTest, %d packets received", m_received);
            finish_session();
        }
        return;
    }
    if (probe.pkt_size() > static_cast<uint32_t>(kMaxProbeSize)) {
        ZK_LOG_WARN(qosctrl, "MeasurerDaemon: refused a BWTest probe of %u bytes",
                    static_cast<unsigned>(probe.pkt_size()));
        return;
    }
    finish_session();
    ZK_LOG_TRACE(qosctrl, "New BWTest session, pkt_id = %d", static_cast<int>(probe.pkt_id()));
    m_session_id = probe.measure_id();
    m_first_time = m_last_time = now;
    m_received = 1;
    m_expected = static_cast<int32_t>(probe.pkt_count());
    m_probe_size = static_cast<int32_t>(probe.pkt_size());
    arm_session_timer();
}

void NetMeasurerDaemon::arm_session_timer() {
    if (!m_session_timer) return;
    auto self = shared_from_this();
    m_session_timer->async_wait(200, [self] { self->on_session_timer(); });
}

void NetMeasurerDaemon::on_session_timer() {
    if (!m_running || m_session_id == -1) return;
    if (now_ms() - m_last_time > 1000) {
        finish_session();
    } else {
        arm_session_timer();
    }
}

void NetMeasurerDaemon::finish_session() {
    if (!m_running || m_session_id == -1) return;
    if (m_expected < 1 || m_received > m_expected) m_received = m_expected;
    // An announced total of 0 reports no loss instead of dividing by it.
    const int32_t loss =
        m_expected < 1 ? 0
                       : static_cast<int32_t>(int64_t{m_expected - m_received} * 100 / m_expected);
    int64_t span = static_cast<uint32_t>(m_last_time - m_first_time);
    if (span < 1) span = 1;
    const int64_t received = std::max<int64_t>(m_received - 1, 0);
    // Many probes announced large within a millisecond would not fit an int.
    const int32_t bandwidth =
        static_cast<int32_t>(std::min<int64_t>(received * m_probe_size * 1000 / span, INT32_MAX));
    ZK_LOG_INFO(qosctrl, "MeasurerDaemon: Finish BW Session %d, bandwidth=%d, loss_rate=%d",
                static_cast<int>(m_session_id), bandwidth, loss);
    BWResultProto result;
    result.set_measure_id(static_cast<int32_t>(m_session_id));
    result.set_bandwidth(bandwidth);
    result.set_loss_rate(loss);
    network::buffer payload;
    if (serialize_message(result, payload))
        for (int i = 0; i < 3; ++i) m_channel->async_send(payload, nullptr, kBandwidthResultType);
    m_session_id = -1;
    if (m_session_timer) m_session_timer->cancel();
}

void NetMeasurerDaemon::close() {
    if (!m_running) return;
    if (m_session_timer) m_session_timer->cancel();
    m_channel->cancel_receive(kRttProbeType);
    m_channel->cancel_receive(kBandwidthProbeType);
    m_running = false;
    m_channel.reset();
    ZK_LOG_INFO(qosctrl, "NetMeasurerDaemon stops");
}

}  // namespace zindrok::qos
