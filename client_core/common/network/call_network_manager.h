// The network manager of one call: gathers this side's candidates, negotiates
// the media channel with the peer's, builds the quality-control stub channel
// and controller over it and reports the connection to the statistics. When
// the channel comes up relayed, both sides try a second channel from
// non-relay candidates and, when that fails between a symmetric NAT and one
// that keeps its ports, a port-prediction traversal; the call moves to the new
// channel once its own ping comes back over it, and the relayed channel is
// closed 5 s later.
//
// Peer control messages over the call's channel (type byte, then payload):
// 80 ping request (4-byte id), 81 ping reply (the request's payload),
// 87 traversal start (4-byte id), 91 second-channel candidates (one of
// 'Y'/'N'/'U' for this side's symmetric NAT, then the text), 92 force try.
//
// Thread: every field lives on the network poll thread. Public operations run
// there at once when called there and are posted otherwise, bound to a shared
// pointer of the manager; close waits for its tear-down.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client_core/common/network/network_manager.h"
#include "client_core/common/network/network_manager_parts.h"
#include "client_core/common/network/peer_message_limits.h"
#include "client_core/common/network/second_channel_state.h"
#include "client_core/common/network/timer.h"
#include "client_core/common/network/traversal_roles.h"
#include "client_core/common/network/waiting_starts.h"

namespace zindrok::network {

class call_network_manager final : public network_manager,
                                   public std::enable_shared_from_this<call_network_manager> {
  public:
    enum state_type : int { idle = 0, negotiating = 1, connected = 2, failed = 3, closed = 4 };

    static constexpr std::uint8_t kPingRequestType = 80;
    static constexpr std::uint8_t kPingReplyType = 81;
    static constexpr std::uint8_t kTraversalStartType = 87;
    static constexpr std::uint8_t kSecondCandidatesType = 91;
    static constexpr std::uint8_t kForceTryType = 92;

    static constexpr int kForceTrySends = 5;
    static constexpr unsigned kForceTryIntervalMs = 1000;
    static constexpr int kSecondCandidatesRepeats = 10;  // after the first send
    static constexpr unsigned kSecondCandidatesIntervalMs = 2000;
    static constexpr int kPingRepeats = 20;  // after the first ping
    static constexpr unsigned kPingIntervalMs = 1000;
    static constexpr int kTraversalStartSends = 5;
    static constexpr unsigned kTraversalStartIntervalMs = 1000;
    static constexpr unsigned kCloseOriginalDelayMs = 5000;
    static constexpr int kChannelSilenceSeconds = 15;
    // The peer's second candidates are a few ICE lines; more is not a candidate text.
    static constexpr std::size_t kMaxSecondCandidatesBytes = 16384;
    static constexpr std::size_t kMaxPingRequestBytes = peer_message_limits::kMaxPingRequestBytes;
    static constexpr std::int64_t kPingEchoIntervalMs = peer_message_limits::kPingEchoIntervalMs;
    static constexpr int kMaxTraversalStarts = peer_message_limits::kMaxTraversalStarts;

    static std::shared_ptr<call_network_manager> create(
        std::shared_ptr<network_manager_parts> parts, const std::string& relay_server,
        const std::string& relay_credential);
    ~call_network_manager() override;

    void get_local_p2p_candidates(candidates_callback callback, bool use_udp) override;
    void set_remote_p2p_candidates(const std::string& candidates) override;
    uint32_t async_start(negotiation_callback callback) override;
    void set_channel_fail_callback(channel_fail_callback callback) override;
    void close() override;

    // The short statistics name of a full NAT detection result; "" for others.
    static const char* nat_short_name(nat_type_detector::nat_type type);
    // True when `local` sorts before `remote` as unsigned bytes.
    static bool controlling_for(const std::string& local, const std::string& remote) {
        return traversal_roles::controlling_for(local, remote);
    }
    // Who sends the traversal start: true this side, false the peer or nobody.
    static bool sends_traversal_start(std::optional<bool> local_symmetric,
                                      std::optional<bool> remote_symmetric,
                                      std::optional<bool> controlling) {
        return traversal_roles::sends_traversal_start(local_symmetric, remote_symmetric,
                                                      controlling);
    }
    // A candidate text as the logs show it: its credentials stay out.
    static std::string masked(const std::string& candidates);

    // Poll thread only; for tests.
    int state() const { return state_; }
    std::optional<bool> controlling() const { return roles_.controlling(); }
    std::optional<bool> local_is_symmetric() const { return roles_.local_symmetric(); }
    std::optional<bool> remote_is_symmetric() const { return roles_.remote_symmetric(); }

  private:
    call_network_manager(std::shared_ptr<network_manager_parts> parts,
                         const std::string& relay_server, const std::string& relay_credential);

    void run_on_network(std::function<void(call_network_manager&)> work);
    void post_to_network(std::function<void()> work);

    void __get_local_p2p_candidates(candidates_callback callback, bool use_udp);
    void handle_channel_initialization(const std::string& candidates);
    void __async_start(uint32_t start_id, negotiation_callback callback);
    void handle_channel_event(channel_event::event_type event);
    void handle_channel_fail();
    void handle_nat_type_detect(nat_type_detector::nat_type type, const std::string& name);
    void handle_symmetric_nat_type_detect(nat_type_detector::nat_type type, uint16_t port1,
                                          uint16_t port2);
    void __close();

    // Second channel without relay.
    void __try_second_channel_without_relay();
    void handle_force_try_2nd_channel_received();
    void handle_send_force_try_2nd_channel_timeout(std::shared_ptr<manager_channel> channel,
                                                   int count);
    void handle_2nd_channel_initialization(const std::string& candidates);
    void handle_send_2nd_channel_p2p_cand_timeout(std::shared_ptr<manager_channel> channel,
                                                  const std::string& candidates, int count);
    void handle_2nd_channel_p2p_cand_received(const std::shared_ptr<manager_channel>& channel,
                                              const buffer& message);
    void handle_2nd_channel_event(channel_event::event_type event);
    void handle_send_2nd_channel_ping_timeout(int count);
    void handle_2nd_channel_ping_request_received(const std::shared_ptr<manager_channel>& channel,
                                                  const buffer& message);
    void handle_2nd_channel_ping_reply_received(const buffer& message);
    void handle_close_original_channel_timeout();
    void start_pinging_second_channel();

    // Symmetric-NAT traversal.
    void decide_traversal();
    void handle_send_symm_trav_start_timeout(std::shared_ptr<manager_channel> channel,
                                             uint32_t start_id, int count);
    void handle_symm_trav_start_received(const buffer& message);
    void log_dropped_peer_message(const char* function, std::uint8_t type, std::size_t size);
    void handle_symm_nat_trav_connect(const std::shared_ptr<manager_traverser>& traverser,
                                      bool success);
    std::shared_ptr<manager_traverser> create_traverser();

    std::shared_ptr<timer> arm(std::shared_ptr<timer>& slot, unsigned delay_ms,
                               std::function<void(call_network_manager&)> work);
    void rearm(const std::shared_ptr<timer>& slot, unsigned delay_ms,
               std::function<void(call_network_manager&)> work);
    static void drop_timer(std::shared_ptr<timer>& slot);
    template <typename Handler>
    manager_channel::receive_handler bind_receive(Handler handler);

    const std::shared_ptr<network_manager_parts> parts_;
    const std::shared_ptr<network_service> service_;

    std::shared_ptr<manager_stub_channel> stub_channel_;
    std::shared_ptr<manager_channel> primary_channel_;
    std::string local_candidates_;
    std::string remote_candidates_;
    std::shared_ptr<qos::QOSController> controller_;
    waiting_starts starts_;
    candidates_callback candidates_callback_;
    std::optional<std::uint32_t> report_id_;
    int state_ = idle;
    traversal_roles roles_;
    std::shared_ptr<timer> second_candidates_timer_;
    std::shared_ptr<timer> ping_timer_;
    std::shared_ptr<timer> close_original_timer_;
    second_channel_state second_;
    std::shared_ptr<manager_traverser> traverser_;
    peer_message_limits limits_;
    std::shared_ptr<timer> traversal_start_timer_;
    std::shared_ptr<timer> force_try_timer_;
    channel_fail_callback channel_fail_callback_;
    const std::string relay_server_;
    const std::string relay_credential_;

    static std::atomic<std::uint32_t> next_start_id_;
};

}  // namespace zindrok::network
