// The device's one TCP link to the push connection manager: resolves the
// host, connects, announces the device with presences (at once, then at
// random intervals), expects each presence to be answered within 10 s,
// acknowledges push notifications, hands every received message to its
// handler and reconnects after failures with a randomised, roughly doubling
// delay from 60 s up to 15 min.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/dns_resolver.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/packet_tcp_connection.h"
#include "client_core/common/network/timer.h"

namespace vemba {

// Thread: everything but is_connected runs on the network service's poll
// thread (the push service calls in there). connection_mutex_ guards the
// connection pointer and the link state that is_connected reads.
class vemba_push_connector : public zindrok::network::net_object,
                             public std::enable_shared_from_this<vemba_push_connector> {
  public:
    using message_handler = std::function<void(uint16_t type, const zindrok::network::buffer&)>;
    // Stands for the runtime's rand(): a non-negative value.
    using random_source = int (*)();

    static constexpr int kFirstReconnectIntervalMs = 60000;
    static constexpr int kMaxReconnectIntervalMs = 900000;
    static constexpr int kConnectTimeoutMs = 20000;
    static constexpr int kPresenceResponseTimeoutMs = 10000;
    static constexpr int kDefaultMinPresenceIntervalMs = 180000;
    static constexpr int kDefaultMaxPresenceIntervalMs = 210000;
    static constexpr int32_t kPresenceVersion = 2004000;
    // A link younger than this keeps its back-off on a reset.
    static constexpr uint64_t kResetAfterMs = 900000;

    static std::shared_ptr<vemba_push_connector> create(
        std::shared_ptr<zindrok::network::network_service> service,
        const std::string& connector_id);
    ~vemba_push_connector() override;

    vemba_push_connector(const vemba_push_connector&) = delete;
    vemba_push_connector& operator=(const vemba_push_connector&) = delete;

    // Stored for the next presence delay and the next reconnect; -1 never
    // reaches here (the push service keeps its own values). A minimum above
    // the maximum raises the maximum to it.
    void configure_presence_timer(bool enabled, int min_interval_ms, int max_interval_ms);
    void set_message_handler(const message_handler& handler);
    void start_vemba_push_connector(const std::string& host, unsigned short port,
                                    const std::string& user_name);
    void stop_vemba_push_connector();
    void send_presence();
    // Any thread: a connection exists and is established.
    bool is_connected();

    // Test hook: the random numbers of the delays (null: the runtime's rand()).
    static void set_random_source_for_testing(random_source source);

  private:
    vemba_push_connector(std::shared_ptr<zindrok::network::network_service> service,
                         const std::string& connector_id);

    void resolve();
    void handle_resolved(const std::vector<unsigned int>& addresses, unsigned short port);
    void connect();
    void handle_connect(bool ok);
    void handle_receive(const zindrok::network::buffer& packet);
    void handle_disconnect();
    void handle_presence_timer();
    void handle_presence_response_timeout();
    void handle_reconnect_timer();
    void send_ack(const std::string& notification_id);
    void replace_connection(std::shared_ptr<zindrok::network::packet_tcp_connection> connection,
                            bool connected);
    void close_link_();
    void cancel_timers_();
    void schedule_reconnect();
    void reset_reconnect_interval(int value);
    void next_reconnect_interval_();
    std::shared_ptr<zindrok::network::timer> arm(unsigned int ms,
                                                 void (vemba_push_connector::*handler)());
    static int random();

    const std::string connector_id_;
    std::string user_name_;
    std::string host_;  // resolved again while no address is stored

    std::mutex connection_mutex_;
    std::shared_ptr<zindrok::network::packet_tcp_connection> connection_;  // connection_mutex_
    bool connected_ = false;                                               // connection_mutex_

    std::shared_ptr<zindrok::network::dns_resolver> resolver_;
    message_handler message_handler_;
    std::shared_ptr<zindrok::network::timer> presence_timer_;
    std::shared_ptr<zindrok::network::timer> presence_response_timer_;
    std::shared_ptr<zindrok::network::timer> reconnect_timer_;
    unsigned int cm_address_ = 0;  // host byte order; 0 until a resolution succeeded
    unsigned short cm_port_ = 0;
    int reconnect_interval_ms_ = kFirstReconnectIntervalMs;
    int32_t next_request_id_ = 0;
    uint32_t next_ack_id_ = 0;
    int min_presence_interval_ms_ = kDefaultMinPresenceIntervalMs;
    int max_presence_interval_ms_ = kDefaultMaxPresenceIntervalMs;
    int64_t last_connected_time_ = 0;
    bool presence_timer_enabled_ = false;

    static std::atomic<random_source> random_source_;
};

}  // namespace vemba
