// Probes of a call's path over the quality-controlled channel: one round
// trip (probe 118, echo 119), a paced train of bandwidth probes (120) and
// the peer's verdict (121), and the answering side present in every call.
//
// Everything runs on the network poll thread; start_measure only posts.
// Handlers and timers hold shared pointers to their measurer; a process-wide
// set per class keeps running measurers alive and lets the rate controller
// stop them all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "client_base/pr/runtime.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/timer.h"
#include "client_core/common/qos/QCStubChannel.h"

namespace zindrok::qos {

inline constexpr uint8_t kRttProbeType = 118;
inline constexpr uint8_t kRttEchoType = 119;
inline constexpr uint8_t kBandwidthProbeType = 120;
inline constexpr uint8_t kBandwidthResultType = 121;
// The largest bandwidth probe, in bytes.
inline constexpr int32_t kMaxProbeSize = 65535;

class RTTMeasurer : public pr::object, public std::enable_shared_from_this<RTTMeasurer> {
  public:
    using result_callback = std::function<void(int32_t result, int rtt_ms)>;
    static constexpr unsigned kWaitMs = 1000;

    static std::shared_ptr<RTTMeasurer> create(std::shared_ptr<network::network_service> service,
                                               std::shared_ptr<network::QCStubChannel> channel,
                                               result_callback callback);
    void start_measure();
    // Ends every running measurement; each reports QC_ERROR.
    static void stop_all();

    int32_t probe_id() const { return m_probe_id; }
    void start_measure_i();

  private:
    RTTMeasurer(std::shared_ptr<network::network_service> service,
                std::shared_ptr<network::QCStubChannel> channel, result_callback callback);
    void on_recv_result(const network::buffer& payload);
    void on_result_timer();
    void finish(int32_t result, int rtt_ms);
    void stop();

    std::shared_ptr<network::network_service> m_service;
    std::shared_ptr<network::QCStubChannel> m_channel;
    result_callback m_callback;
    int32_t m_probe_id;
    bool m_measuring = false;
    int64_t m_send_time = 0;
    std::shared_ptr<network::timer> m_result_timer;
};

class BandwidthMeasurer : public pr::object,
                          public std::enable_shared_from_this<BandwidthMeasurer> {
  public:
    using result_callback = std::function<void(int32_t result, int bandwidth, int loss_percent)>;
    static constexpr unsigned kStepMs = 50;
    static constexpr unsigned kWaitMs = 3000;

    static std::shared_ptr<BandwidthMeasurer> create(
        std::shared_ptr<network::network_service> service,
        std::shared_ptr<network::QCStubChannel> channel, result_callback callback,
        int32_t probe_size, int32_t rate, int32_t duration_s);
    void start_measure();
    static void stop_all();

    int32_t probe_id() const { return m_probe_id; }
    int32_t total() const { return m_total; }
    int32_t sent() const { return m_sent; }
    void start_measure_i();

  private:
    BandwidthMeasurer(std::shared_ptr<network::network_service> service,
                      std::shared_ptr<network::QCStubChannel> channel, result_callback callback,
                      int32_t probe_size, int32_t rate, int32_t duration_s);
    void on_send_timer();
    void on_recv_result(const network::buffer& payload);
    void on_result_timer();
    void finish(int32_t result, int bandwidth, int loss);
    void stop();

    std::shared_ptr<network::network_service> m_service;
    std::shared_ptr<network::QCStubChannel> m_channel;
    result_callback m_callback;
    int32_t m_probe_size;
    int32_t m_rate;
    int32_t m_probe_id;
    bool m_measuring = false;
    int32_t m_sent = 0;
    int32_t m_total = 0;
    int64_t m_start_time;
    std::shared_ptr<network::timer> m_send_timer;
    std::shared_ptr<network::timer> m_result_timer;
};

class NetMeasurerDaemon : public pr::object,
                          public std::enable_shared_from_this<NetMeasurerDaemon> {
  public:
    static constexpr size_t kProbeMessageBytes = 20;

    static std::shared_ptr<NetMeasurerDaemon> create(
        std::shared_ptr<network::QCStubChannel> channel);
    void start();
    void close();

    void on_recv_measure_rtt(const network::buffer& payload);
    void on_recv_measure_bw(const network::buffer& payload);
    void on_session_timer();
    void finish_session();

  private:
    explicit NetMeasurerDaemon(std::shared_ptr<network::QCStubChannel> channel);
    void arm_session_timer();

    std::shared_ptr<network::QCStubChannel> m_channel;
    bool m_running = false;
    int64_t m_session_id = -1;
    int64_t m_first_time = 0;
    int64_t m_last_time = 0;
    int32_t m_received = 0;
    int32_t m_expected = 0;
    int32_t m_probe_size = 0;
    std::shared_ptr<network::timer> m_session_timer;
};

}  // namespace zindrok::qos
