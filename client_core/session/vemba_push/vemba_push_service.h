// The process's one push service: decides when the push connector runs and
// with what (host, port, user name, device id, presence settings), derives
// the device token from the user name and hands it to the user-info store and
// the server, and turns received push notifications into messages for the
// XMPP session processor ("jingle").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/timer.h"

namespace vemba {

class vemba_push_connector;

// Thread: every state change runs on the network service's poll thread; the
// public operations called elsewhere post themselves there, bound to a shared
// pointer. connector_mutex_ guards the connector pointer for is_connected,
// state_mutex_ guards start_requested_ for the processor thread; the two are
// never held together.
class vemba_push_service : public zindrok::network::net_object,
                           public std::enable_shared_from_this<vemba_push_service> {
  public:
    using token_callback = std::function<void(const std::string& token)>;

    static constexpr int64_t kDefaultStartDelayMs = 5000;
    // Shorter tokens do not name a connection manager.
    static constexpr std::size_t kTokenLength = 32;

    // Creates the process-wide service with the start delay "conmanager.delay"
    // (5000, a negative value counts as 0). A previous instance is released,
    // not stopped. Without a network service there is none (ERROR line).
    static void initialize(std::shared_ptr<zindrok::network::network_service> service,
                           const std::string& host, int port);
    // Empty before initialize and after shutdown.
    static std::shared_ptr<vemba_push_service> getInstance();
    // Stops the service and lets the process-wide pointer go.
    static void shutdown();
    static std::shared_ptr<vemba_push_service> create(
        std::shared_ptr<zindrok::network::network_service> service, int64_t start_delay_ms,
        const std::string& host, int port);
    ~vemba_push_service() override;

    vemba_push_service(const vemba_push_service&) = delete;
    vemba_push_service& operator=(const vemba_push_service&) = delete;

    // Any thread.
    void start();
    void stop();
    void restart();
    void set_username(const std::string& name);
    // -1 keeps a bound; the running connector gets the values at once.
    void configure_presence_timer(bool enabled, int min_interval_ms, int max_interval_ms);
    void send_presence();
    // On the caller's thread: a connector runs and its link is up.
    bool is_connected();
    std::string device_token_version() const { return "1.0"; }
    // What the service was created with: the configured host (empty: the
    // host is generated from the token), the port and the start delay.
    const std::string& cm_server() const { return cm_server_; }
    int cm_port() const { return cm_port_; }
    int64_t start_delay_ms() const { return start_delay_ms_; }

    // Device-token hand-over. The callback runs once on the poll thread, as
    // soon as both it and a token exist.
    void set_device_token_callback(const token_callback& callback);
    // Processor thread: unless a native push token is held, has the token
    // stored, sent to the server and the service started once it exists.
    void initialize_vemba_device_token();
    // Whether start was asked for and not stopped since. Any thread.
    bool start_requested();

    // Test hooks, any thread: the token and host the service holds now.
    std::string device_token_for_testing();
    std::string cm_host_for_testing();

    // Poll thread: a message the connector received (public for the tests).
    void handle_connector_message(uint16_t type, const zindrok::network::buffer& payload);

  private:
    vemba_push_service(std::shared_ptr<zindrok::network::network_service> service,
                       int64_t start_delay_ms, const std::string& host, int port);

    // Runs `work` on the poll thread: at once there, else posted.
    void run_on_poll_thread(std::function<void()> work);
    void arm_start_delay_();
    void handle_start_delay();
    void start_();
    void stop_();
    void start_connector_();
    void stop_connector_();
    void __set_username(const std::string& name);
    std::string generate_cm_host_name(const std::string& token);
    void configure_presence_timer_(bool enabled, int min_interval_ms, int max_interval_ms);
    void deliver_device_token_();
    void post_device_token_(const std::string& token);
    void distribute_vemba_device_token(const std::string& token);
    void handle_push_notification(const zindrok::network::buffer& payload);

    // Poll thread only, except where noted.
    std::string user_name_;
    std::string device_token_;
    const std::string cm_server_;
    const int cm_port_;
    std::string cm_host_;
    token_callback device_token_callback_;
    std::mutex connector_mutex_;
    std::shared_ptr<vemba_push_connector> connector_;  // written under connector_mutex_
    std::mutex state_mutex_;
    bool start_requested_ = false;  // state_mutex_
    const int64_t start_delay_ms_;
    std::shared_ptr<zindrok::network::timer> start_delay_timer_;
    int min_presence_interval_ms_ = 180000;
    int max_presence_interval_ms_ = 210000;
    bool presence_timer_enabled_ = true;
    bool start_delay_elapsed_ = false;
    // The test hooks' copies.
    std::mutex test_mutex_;
    std::string device_token_copy_;  // test_mutex_
    std::string cm_host_copy_;       // test_mutex_
};

}  // namespace vemba
