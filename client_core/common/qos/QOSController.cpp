#include "client_core/common/qos/QOSController.h"

#include <algorithm>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/semaphore.h"
#include "client_base/sys/clock.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"

namespace zindrok::qos {

std::shared_ptr<QOSController> QOSController::create(
    std::shared_ptr<network::network_service> service,
    std::shared_ptr<network::QCStubChannel> channel) {
    return std::shared_ptr<QOSController>(
        new QOSController(std::move(service), std::move(channel)));
}

QOSController::QOSController(std::shared_ptr<network::network_service> service,
                             std::shared_ptr<network::QCStubChannel> channel)
    : m_service(std::move(service)),
      m_channel(std::move(channel)),
      m_rate_controller(RateController::create(m_service, m_channel)) {}

QOSController::~QOSController() { stop(); }

template <typename Result>
Result QOSController::run_sync(std::function<Result()> work, Result failed) {
    if (!m_service) return failed;
    if (m_service->in_service_thread()) return work();
    struct Call {
        pr::semaphore done{0, 1};
        Result result;
    };
    auto call = std::make_shared<Call>();
    call->result = failed;
    if (!m_service->post_while_running([call, work] {
            call->result = work();
            call->done.post();
        })) {
        return failed;
    }
    call->done.wait();
    return call->result;
}

void QOSController::run_sync_void(std::function<void()> work) {
    run_sync<bool>(
        [work] {
            work();
            return true;
        },
        false);
}

void QOSController::start() {
    if (m_started) return;
    auto rc = m_rate_controller;
    run_sync_void([rc] { rc->start(); });
    m_started = true;
}

void QOSController::stop() {
    if (!m_started) return;
    auto rc = m_rate_controller;
    run_sync_void([rc] { rc->stop(); });
    m_started = false;
}

int32_t QOSController::init_stream(int32_t type, int32_t direction, uint64_t a, uint64_t b) {
    auto rc = m_rate_controller;
    return run_sync<int32_t>([=] { return rc->init_stream(type, direction, a, b); }, QC_ERROR);
}

void QOSController::stop_stream(int32_t type, int32_t direction) {
    auto rc = m_rate_controller;
    run_sync_void([=] { rc->stop_stream(type, direction); });
}

void QOSController::pause_stream(int32_t type, int32_t direction) {
    auto rc = m_rate_controller;
    run_sync_void([=] { rc->pause_stream(type, direction); });
}

void QOSController::resume_stream(int32_t type, int32_t direction) {
    auto rc = m_rate_controller;
    run_sync_void([=] { rc->resume_stream(type, direction); });
}

int32_t QOSController::enqueue(const MediaPacket::ptr& packet) {
    if (!packet) return QC_OK;
    if (packet->m_type == QC_STREAM_VIDEO) {
        if (auto* delays = pipeline::VideoDelayCalc::getInstance())
            delays->start_item(pipeline::VideoDelayCalc::kQos, packet->m_seq);
    }
    if (m_service) {
        auto rc = m_rate_controller;
        m_service->post([rc, packet] { rc->enqueue(packet); });
    }
    return QC_OK;
}

int32_t QOSController::enqueue(int32_t type, const void* payload, size_t length, uint64_t seq,
                               uint64_t timestamp, int32_t flags) {
    if (payload == nullptr && length > 0) return QC_OK;
    auto packet = MediaPacket::create(type, payload, length, seq, timestamp, flags);
    return enqueue(packet);
}

int32_t QOSController::register_recv_callback(int32_t type, MediaStream::recv_callback callback) {
    auto rc = m_rate_controller;
    return run_sync<int32_t>([=] { return rc->register_recv_callback(type, callback); }, QC_ERROR);
}

void QOSController::register_frame_drop_callback(MediaStream::frame_drop_callback callback) {
    auto rc = m_rate_controller;
    run_sync_void([=] { rc->register_frame_drop_callback(callback); });
}

void QOSController::request_key_frame() {
    auto rc = m_rate_controller;
    run_sync_void([rc] { rc->request_key_frame(); });
}

void QOSController::register_bandwidth_callback(NetworkStat::bandwidth_callback callback) {
    auto rc = m_rate_controller;
    run_sync_void([=] { rc->register_bandwidth_callback(callback); });
}

void QOSController::register_qos_notify_callback(NetworkStat::qos_notify_callback callback) {
    auto rc = m_rate_controller;
    run_sync_void([=] { rc->register_qos_notify_callback(callback); });
}

void QOSController::register_ratestat_callback(int32_t direction,
                                               NetworkStat::stat_callback callback) {
    auto rc = m_rate_controller;
    run_sync_void([=] { rc->register_ratestat_callback(direction, callback); });
}

void QOSController::register_rttstat_callback(NetworkStat::stat_callback callback) {
    auto rc = m_rate_controller;
    run_sync_void([=] { rc->register_rttstat_callback(callback); });
}

int32_t QOSController::get_str_param(int32_t param, std::string* value) {
    auto rc = m_rate_controller;
    return run_sync<int32_t>([=] { return rc->get_str_param(param, value); }, QC_ERROR);
}

int32_t QOSController::set_str_param(int32_t param, const std::string& value) {
    auto rc = m_rate_controller;
    return run_sync<int32_t>([=] { return rc->set_str_param(param, value); }, QC_ERROR);
}

int32_t QOSController::get_int_param(int32_t param, int64_t& value) {
    auto rc = m_rate_controller;
    int64_t* out = &value;
    return run_sync<int32_t>([=] { return rc->get_int_param(param, *out); }, QC_ERROR);
}

int32_t QOSController::set_int_param(int32_t param, int64_t value) {
    auto rc = m_rate_controller;
    return run_sync<int32_t>([=] { return rc->set_int_param(param, value); }, QC_ERROR);
}

void QOSController::enable_rate_control(bool enabled) {
    auto rc = m_rate_controller;
    run_sync_void([=] { rc->enable_rate_control(enabled); });
}

void QOSController::enable_fec(bool enabled) {
    auto rc = m_rate_controller;
    run_sync_void([=] { rc->enable_fec(enabled); });
}

bool QOSController::is_rate_control_enabled() {
    auto rc = m_rate_controller;
    return run_sync<bool>([=] { return rc->is_rate_control_enabled(); }, false);
}

bool QOSController::is_fec_enabled() {
    auto rc = m_rate_controller;
    return run_sync<bool>([=] { return rc->is_fec_enabled(); }, false);
}

void QOSController::get_metrics_str(std::string& text) {
    if (get_str_param(QC_PARAM_METRICS, &text) != QC_OK) {
        ZK_LOG_WARN(qosctrl, "get_param returns error, %s:%u", __FILE__, __LINE__);
        return;
    }
    set_int_param(QC_PARAM_RESET_METRICS, 1);
}

namespace {
// How long a blocked caller waits beyond a measurement's own time-outs.
constexpr int64_t kMeasureMarginMs = 2000;

struct MeasureWait {
    std::mutex lock;
    pr::semaphore done{0, 1};
    int32_t result = QC_ERR_TIMEOUT;
    int first = 0;
    int second = 0;
    bool finished = false;
};
}  // namespace

int32_t QOSController::measure_rtt(int* rtt_ms) {
    if (!m_service || m_service->in_service_thread()) return QC_ERROR;
    auto wait = std::make_shared<MeasureWait>();
    auto measurer = RTTMeasurer::create(m_service, m_channel, [wait](int32_t result, int rtt) {
        std::lock_guard<std::mutex> guard(wait->lock);
        if (wait->finished) return;
        wait->finished = true;
        wait->result = result;
        wait->first = rtt;
        wait->done.post();
    });
    if (!m_service->post_while_running([measurer] { measurer->start_measure_i(); }))
        return QC_ERROR;
    const bool ended =
        wait->done.wait_until(pr::deadline_after(RTTMeasurer::kWaitMs + kMeasureMarginMs));
    std::lock_guard<std::mutex> guard(wait->lock);
    wait->finished = true;
    if (!ended) return QC_ERR_TIMEOUT;
    if (rtt_ms != nullptr) *rtt_ms = wait->first;
    return wait->result;
}

int32_t QOSController::measure_bandwidth(int* bandwidth, int* loss_percent, int32_t probe_size,
                                         int32_t rate, int32_t duration_s) {
    if (!m_service || m_service->in_service_thread()) return QC_ERROR;
    auto wait = std::make_shared<MeasureWait>();
    auto measurer = BandwidthMeasurer::create(
        m_service, m_channel,
        [wait](int32_t result, int bw, int loss) {
            std::lock_guard<std::mutex> guard(wait->lock);
            if (wait->finished) return;
            wait->finished = true;
            wait->result = result;
            wait->first = bw;
            wait->second = loss;
            wait->done.post();
        },
        probe_size, rate, duration_s);
    if (!m_service->post_while_running([measurer] { measurer->start_measure_i(); }))
        return QC_ERROR;
    const int64_t limit =
        int64_t{std::max(duration_s, 0)} * 1000 + BandwidthMeasurer::kWaitMs + kMeasureMarginMs;
    const bool ended = wait->done.wait_until(pr::deadline_after(limit));
    std::lock_guard<std::mutex> guard(wait->lock);
    wait->finished = true;
    if (!ended) return QC_ERR_TIMEOUT;
    if (bandwidth != nullptr) *bandwidth = wait->first;
    if (loss_percent != nullptr) *loss_percent = wait->second;
    return wait->result;
}

}  // namespace zindrok::qos
