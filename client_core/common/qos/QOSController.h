// The call's quality control as the rest of the system sees it, callable
// from any thread. Packets are posted to the network poll thread and return
// at once; every other operation runs the rate controller's member there and
// waits for it (inline when called on the poll thread).
//
// A synchronous call after the service has stopped running returns at once
// with QC_ERROR (or nothing done): the wait could never end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client_base/pr/runtime.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/qos/QCStubChannel.h"
#include "client_core/common/qos/RateController.h"

namespace zindrok::qos {

class QOSController : public pr::object, public std::enable_shared_from_this<QOSController> {
  public:
    static std::shared_ptr<QOSController> create(std::shared_ptr<network::network_service> service,
                                                 std::shared_ptr<network::QCStubChannel> channel);
    // Stops a started controller before its members go.
    ~QOSController() override;
    QOSController(const QOSController&) = delete;
    QOSController& operator=(const QOSController&) = delete;

    void start();
    void stop();
    int32_t init_stream(int32_t type, int32_t direction, uint64_t a = 0, uint64_t b = 0);
    void stop_stream(int32_t type, int32_t direction);
    void pause_stream(int32_t type, int32_t direction);
    void resume_stream(int32_t type, int32_t direction);
    std::shared_ptr<network::QCStubChannel> get_channel() const { return m_channel; }
    // Posted; always QC_OK (refusals are logged on the poll thread).
    int32_t enqueue(const MediaPacket::ptr& packet);
    int32_t enqueue(int32_t type, const void* payload, size_t length, uint64_t seq,
                    uint64_t timestamp, int32_t flags);
    int32_t register_recv_callback(int32_t type, MediaStream::recv_callback callback);
    void register_frame_drop_callback(MediaStream::frame_drop_callback callback);
    void request_key_frame();
    void register_bandwidth_callback(NetworkStat::bandwidth_callback callback);
    void register_qos_notify_callback(NetworkStat::qos_notify_callback callback);
    void register_ratestat_callback(int32_t direction, NetworkStat::stat_callback callback);
    void register_rttstat_callback(NetworkStat::stat_callback callback);
    int32_t get_str_param(int32_t param, std::string* value);
    int32_t set_str_param(int32_t param, const std::string& value);
    int32_t get_int_param(int32_t param, int64_t& value);
    int32_t set_int_param(int32_t param, int64_t value);
    void enable_rate_control(bool enabled);
    void enable_fec(bool enabled);
    bool is_rate_control_enabled();
    bool is_fec_enabled();
    // The metrics text, then the congestion counters zeroed.
    void get_metrics_str(std::string& text);
    // Block the caller (never the poll thread: QC_ERROR there) until the
    // measurement ends, at most its own wait plus a margin (QC_ERR_TIMEOUT).
    int32_t measure_rtt(int* rtt_ms);
    int32_t measure_bandwidth(int* bandwidth, int* loss_percent, int32_t probe_size, int32_t rate,
                              int32_t duration_s);

    bool started() const { return m_started; }
    const std::shared_ptr<RateController>& rate_controller() const { return m_rate_controller; }

  private:
    QOSController(std::shared_ptr<network::network_service> service,
                  std::shared_ptr<network::QCStubChannel> channel);

    // Runs `work` on the poll thread and waits; `failed` when it cannot run.
    template <typename Result>
    Result run_sync(std::function<Result()> work, Result failed);
    void run_sync_void(std::function<void()> work);

    std::shared_ptr<network::network_service> m_service;
    std::shared_ptr<network::QCStubChannel> m_channel;
    std::shared_ptr<RateController> m_rate_controller;
    bool m_started = false;
};

}  // namespace zindrok::qos
