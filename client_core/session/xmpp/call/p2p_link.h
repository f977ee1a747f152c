// The current call's way to its peer: the P2P machine that asks for a relay
// and for candidates, the network manager that gathers them, the local
// candidates it found and the relay server with its credential. The
// call-session manager starts it per call, feeds it the relay replies and
// clears it at the end of the call.
//
// Thread: the owner's (the call-session manager's processor thread); the
// network manager's candidate callback is the caller's to hand over.
#pragma once

#include <memory>
#include <string>

#include "client_core/common/network/network_manager.h"
#include "include/vemba/vemba_session_action.h"

namespace zindrok::messaging {
class MessageJingleThread;
}

namespace vemba {

class vemba_p2p_state_machine;

class p2p_link {
  public:
    // Stops any machine left over from an earlier attempt and starts a new
    // one that drives `target`.
    void start_p2p_state_machine(
        const std::shared_ptr<zindrok::messaging::MessageJingleThread>& thread,
        const std::shared_ptr<vemba_session_action>& target, CALL_ROLE role,
        bool request_turn_only);
    // Closes the manager of an earlier attempt and makes one for the current
    // relay that gathers candidates into `on_candidates`.
    void make_network_manager(bool use_udp,
                              zindrok::network::network_manager::candidates_callback on_candidates);

    // The relay replies: keep the relay and move the machine on.
    void on_dynamic_conf_reply(const std::string& relay_server,
                               const std::string& relay_credential);
    void on_turn_server_reply(const std::string& relay_server, const std::string& relay_credential);
    static bool is_udp_blocked();

    void set_local_candidates(const std::string& candidates) { local_candidates_ = candidates; }
    void clear_local_candidates() { local_candidates_.clear(); }

    // The end of a call, in the manager's clean-up order.
    void clear_relay();
    void close_network_manager();
    void stop_p2p_state_machine();

    const std::shared_ptr<vemba_p2p_state_machine>& p2p_state_machine() const {
        return p2p_state_machine_;
    }
    const std::shared_ptr<zindrok::network::network_manager>& network_manager() const {
        return network_manager_;
    }
    const std::string& relay_server() const { return relay_server_; }
    bool has_relay() const { return !relay_server_.empty() && !relay_credential_.empty(); }
    const std::string& local_candidates() const { return local_candidates_; }

  private:
    std::shared_ptr<vemba_p2p_state_machine> p2p_state_machine_;
    std::shared_ptr<zindrok::network::network_manager> network_manager_;
    std::string local_candidates_;
    std::string relay_server_;
    std::string relay_credential_;  // never logged
};

}  // namespace vemba
