// What the network manager drives of its neighbours: the transport channels,
// the symmetric-NAT traverser, the quality-control stub channel with its
// controller, the NAT type detector and the statistics collector. The product
// hands the manager the real ones (product_network_manager_parts); the
// manager's tests run it over an in-memory channel pair in fake time.
//
// Thread: every operation is called on the network poll thread only, and the
// callbacks are delivered there. The clean-up ones (`close_nat_detection`,
// `unregister_report`) are also called by a manager that closes after the
// service has stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/channel.h"
#include "client_core/common/network/nat_type_detector.h"
#include "client_core/common/network/network_service.h"

namespace zindrok::qos {
class QOSController;
}

namespace zindrok::network {

// One transport channel: typed messages, one handler per type.
class manager_channel {
  public:
    using initialize_callback = std::function<void(const std::string& candidates)>;
    using event_callback = std::function<void(channel_event::event_type event)>;
    using receive_handler = std::function<void(const buffer& payload)>;
    using fail_callback = std::function<void()>;

    virtual ~manager_channel() = default;
    virtual void async_initialize(initialize_callback callback, bool use_udp,
                                  bool relay_allowed) = 0;
    virtual void async_start(bool controlling, const std::string& remote_candidates,
                             event_callback callback) = 0;
    // One message: the type byte, then `payload`.
    virtual void async_send(const std::string& payload, std::uint8_t type) = 0;
    virtual void register_handler(receive_handler handler, std::uint8_t type) = 0;
    virtual void unregister_handler(std::uint8_t type) = 0;
    // Delivers what `other` delivers, to the same handlers.
    virtual void copy_handlers_from(const manager_channel& other) = 0;
    // Called when nothing has been received for a while; empty: no report.
    virtual void set_fail_callback(fail_callback callback) = 0;
    // 1 direct, 2 relayed, anything else neither; read after a negotiation.
    virtual int connection_type() const = 0;
    virtual void close() = 0;
};

// A port-prediction traversal between a symmetric NAT and one that keeps its ports.
class manager_traverser {
  public:
    virtual ~manager_traverser() = default;
    virtual void start_initiate(std::uint32_t start_id) = 0;
    // The id start_initiate was given; 0 when never started.
    virtual std::uint32_t started_id() const = 0;
    virtual void close() = 0;
};

// The quality-control stub channel over the call's transport channel.
class manager_stub_channel {
  public:
    virtual ~manager_stub_channel() = default;
    // The controller that works over this stub channel; not started.
    virtual std::shared_ptr<qos::QOSController> create_controller() = 0;
    // The media goes over `channel` from now on.
    virtual void switch_channel(const std::shared_ptr<manager_channel>& channel) = 0;
    // The video sender of the controller created here codes a key frame next.
    virtual void request_key_frame() = 0;
    virtual void close() = 0;
};

class network_manager_parts {
  public:
    using traversal_result =
        std::function<void(std::shared_ptr<manager_traverser> traverser, bool success)>;
    using report_callback = std::function<void(std::string& text)>;

    virtual ~network_manager_parts() = default;
    virtual const std::shared_ptr<network_service>& service() const = 0;

    virtual std::shared_ptr<manager_channel> create_channel(
        const std::string& relay_server, const std::string& relay_credential) = 0;
    // Over a traverser that succeeded; empty when it cannot carry a channel.
    virtual std::shared_ptr<manager_channel> create_channel_over(
        const std::shared_ptr<manager_traverser>& traverser) = 0;
    // The traverser exchanges its own messages over `current`.
    virtual std::shared_ptr<manager_traverser> create_traverser(
        bool local_symmetric, bool remote_symmetric,
        const std::shared_ptr<manager_channel>& current, traversal_result on_result) = 0;
    virtual std::shared_ptr<manager_stub_channel> create_stub_channel(
        const std::shared_ptr<manager_channel>& channel) = 0;

    // The NAT type detector.
    virtual void detect_nat(const nat_type_detector::nat_type_callback& callback) = 0;
    virtual void detect_symmetric_nat(const nat_type_detector::symm_callback& callback) = 0;
    virtual bool is_udp_blocked() = 0;
    // Drops the detection callbacks still waiting.
    virtual void close_nat_detection() = 0;

    // The statistics collector.
    virtual void set_relay(const std::string& value) = 0;
    virtual void set_nat(const std::string& value) = 0;
    virtual void set_proto(const std::string& value) = 0;
    virtual void add_stat(const std::string& item) = 0;
    virtual void log_time(const std::string& key) = 0;
    virtual std::uint32_t register_report(report_callback callback) = 0;
    virtual void unregister_report(std::uint32_t id) = 0;

    // A fresh, unguessable ping id.
    virtual std::uint32_t random_ping_id() = 0;
};

// The real neighbours on `service`.
std::shared_ptr<network_manager_parts> product_network_manager_parts(
    std::shared_ptr<network_service> service);

}  // namespace zindrok::network
