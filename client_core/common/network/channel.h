// One peer-to-peer path of a call over an ICE session, or over a symmetric-NAT
// traverser that has found its path: a datagram service
// where every packet starts with a one-byte message type and received packets
// go to the handler registered for their type. The channel drives the session
// through gathering (8 s) and negotiation (20 s), sends a keep-alive every
// 2 s, calls its fail handler once after 15 s without any received packet,
// and counts the call's bytes for the statistics collector.
//
// Thread: all state lives on the network service's poll thread. The public
// operations run there at once when called on it; from other threads they
// post a bound copy holding a shared pointer to the channel (close then waits
// for it). Posts after the service stopped are refused with an ERROR line.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "client_base/pr/mutex.h"
#include "client_base/pr/semaphore.h"
#include "client_core/common/network/buffer.h"
#include "client_core/common/network/ice_session.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/timer.h"

namespace zindrok::network {

namespace channel_event {
enum event_type { connected = 0, failed = 1, reset = 3 };
}

class symm_nat_traverser;

// A received packet opened: a plain packet is its type byte and payload; an
// envelope (first byte 0xFF, the redundant sends) carries the type, a 16-bit
// id (high byte first) and the payload.
struct opened_packet {
    std::uint8_t type = 0;
    std::optional<std::uint16_t> envelope_id;
    buffer payload;
};
// False for an empty packet or an envelope shorter than its 4-byte head.
bool open_packet(const buffer& packet, opened_packet* out);

// The ids of the envelopes received lately, so that the copies of one
// redundant send are delivered once: an id is remembered for the next 100 to
// 199 distinct ids.
class envelope_filter {
  public:
    static constexpr std::size_t kGeneration = 100;
    // True the first time an id comes within that span.
    bool first_time(std::uint16_t id);

  private:
    std::set<std::uint16_t> current_;
    std::set<std::uint16_t> previous_;
};

class channel : public net_object, public std::enable_shared_from_this<channel> {
  public:
    enum state_type : int {
        initializing = 0,
        initialize_failed = 1,
        ready = 2,
        starting = 3,
        running = 5,
    };

    using initialize_callback = std::function<void(const std::string& local_candidates)>;
    using event_callback = std::function<void(channel_event::event_type)>;
    using receive_handler = std::function<void(const buffer& payload)>;
    using default_handler = std::function<void(std::uint8_t type, const buffer& payload)>;
    using fail_handler = std::function<void()>;
    // The ICE session reports no send outcome: the completion is not called.
    using send_completion = std::function<void(bool)>;

    static constexpr std::uint8_t kKeepAliveType = 0x00;
    static constexpr std::uint8_t kEnvelopeType = 0xFF;
    static constexpr unsigned kInitializeTimeoutMs = 8000;
    static constexpr unsigned kStartTimeoutMs = 20000;
    static constexpr unsigned kKeepAliveMs = 2000;
    static constexpr std::int64_t kSilenceLimitMs = 15000;
    static constexpr int kRedundantCopies = 3;
    static constexpr unsigned kRedundantGapMs = 300;
    // Envelope ids are remembered for the next 100 to 199 distinct ids.
    static constexpr std::size_t kDuplicateGeneration = envelope_filter::kGeneration;

    static std::shared_ptr<channel> create(std::shared_ptr<network_service> service,
                                           const std::string& relay_server,
                                           const std::string& relay_auth, bool testing_relay);
    // A channel born running over a traverser's path (connection type direct).
    static std::shared_ptr<channel> create_over_traverser(
        std::shared_ptr<network_service> service, std::shared_ptr<symm_nat_traverser> traverser);
    ~channel() override;

    void async_initialize(initialize_callback on_initialized, ice::proto_type proto,
                          bool relay_enabled);
    void async_start(bool controlling, const std::string& remote_candidates,
                     event_callback on_event);
    void async_send(buffers packet, send_completion completion, std::uint8_t type);
    void async_send_redundant(buffers packet, send_completion completion, std::uint8_t type);
    void register_handler(receive_handler handler, std::uint8_t type);
    void unregister_handler(std::uint8_t type);
    // Called for every delivered packet after its type's handler.
    void set_default_handler(default_handler handler);
    void clear_default_handler();
    void set_fail_handler(fail_handler handler);
    void reset();
    void close();

    // Poll thread only.
    void inherit_handlers(const channel& other);
    ice::connection_type connection_type() const { return connection_type_; }
    bool local_candidates_less() const { return local_candidates_ < remote_candidates_; }
    int state() const { return state_; }

    // Tests: the ICE session binds here instead of the host's interfaces.
    void set_bound_address_for_testing(const sockaddr_in& address) { bound_address_ = address; }

  private:
    channel(std::shared_ptr<network_service> service, const std::string& relay_server,
            const std::string& relay_auth, bool testing_relay);

    // Runs `work` on the poll thread: at once there, else posted while the
    // service runs. False (logged) when the service has stopped.
    bool run_on_service(const char* operation, std::function<void(channel&)> work);

    void __start_over_traverser();
    void __async_initialize(initialize_callback on_initialized, ice::proto_type proto,
                            bool relay_enabled);
    void handle_ice_create_complete(bool success, const std::string& candidates);
    void handle_initialize_timeout();
    void __async_start(bool controlling, const std::string& remote_candidates,
                       event_callback on_event);
    void handle_ice_start(bool success, ice::connection_type type);
    void handle_start_timeout();
    void report_event(channel_event::event_type event);
    void __async_send(buffers& packet, const send_completion& completion, std::uint8_t type);
    void __async_send_redundant(buffers packet, send_completion completion, std::uint8_t type);
    void __async_send_repeatedly(buffers packet, send_completion completion, std::uint8_t type,
                                 int count);
    void handle_receive(const buffer& packet);
    void arm_keep_alive();
    void handle_keep_alive_timeout();
    void __reset();
    void __close(bool direct);

    std::string relay_server_;
    std::string relay_auth_;
    std::shared_ptr<ice> ice_;
    int state_ = initializing;
    initialize_callback on_initialized_;
    event_callback on_event_;
    std::string remote_candidates_;
    std::string local_candidates_;
    std::array<std::shared_ptr<receive_handler>, 256> handlers_;
    default_handler default_handler_;
    fail_handler fail_handler_;
    std::shared_ptr<timer> initialize_timer_;
    std::shared_ptr<timer> start_timer_;
    std::shared_ptr<timer> keep_alive_timer_;
    pr::mutex registration_lock_;
    pr::semaphore close_sem_{0, 10};
    ice::connection_type connection_type_ = ice::none;
    std::int64_t last_receive_ms_;
    envelope_filter envelopes_;
    std::uint16_t envelope_counter_ = 0;
    std::shared_ptr<symm_nat_traverser> traverser_;
    bool testing_relay_;
    bool closed_ = false;  // redundant copies still waiting are not sent
    std::optional<sockaddr_in> bound_address_;
};

}  // namespace zindrok::network
