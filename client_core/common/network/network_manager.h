// The per-call network manager as the call layer sees it: gathers a call's
// local candidates, negotiates its media channel with the peer's and reports
// the channel's failure. The product's managers are made by `create`
// (call_network_manager.h); the call layer's tests put their own in place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zindrok::qos {
// The call's media channel under quality control; only handed on here.
class QOSController;
}  // namespace zindrok::qos

namespace zindrok::network {

// Every public operation runs on the network poll thread (at once when called
// there, posted otherwise); its callbacks run there.
class network_manager {
  public:
    // Called once with the local candidate description, "" on failure.
    using candidates_callback = std::function<void(const std::string& candidates)>;
    // Called once per start with the negotiated channel, empty on failure.
    using negotiation_callback =
        std::function<void(std::shared_ptr<zindrok::qos::QOSController> channel)>;
    // Called whenever the negotiated channel stops receiving.
    using channel_fail_callback = std::function<void()>;
    using factory = std::function<std::shared_ptr<network_manager>(
        const std::string& relay_server, const std::string& relay_credential)>;

    // The product's one factory: a manager for the relay of the current call.
    static std::shared_ptr<network_manager> create(const std::string& relay_server,
                                                   const std::string& relay_credential);
    // Tests of the call layer make their own managers; empty restores the real ones.
    static void set_factory_for_testing(factory make);

    virtual ~network_manager() = default;
    virtual void get_local_p2p_candidates(candidates_callback callback, bool use_udp) = 0;
    // The peer's candidate text; given before async_start.
    virtual void set_remote_p2p_candidates(const std::string& candidates) = 0;
    // Starts the negotiation of the media channel; returns the start id.
    virtual uint32_t async_start(negotiation_callback callback) = 0;
    virtual void set_channel_fail_callback(channel_fail_callback callback) = 0;
    // Blocks the calling thread until the network thread has closed the manager.
    virtual void close() = 0;
};

}  // namespace zindrok::network
