#include "client_core/session/xmpp/call/p2p_link.h"

#include "client_core/common/network/nat_type_detector.h"
#include "client_core/session/xmpp/call/states/vemba_p2p_state_machine.h"

namespace vemba {

void p2p_link::start_p2p_state_machine(
    const std::shared_ptr<zindrok::messaging::MessageJingleThread>& thread,
    const std::shared_ptr<vemba_session_action>& target, CALL_ROLE role, bool request_turn_only) {
    // A machine left over from an earlier attempt must not answer this call's events.
    stop_p2p_state_machine();
    p2p_state_machine_ = vemba_p2p_state_machine::create(thread, target, role, request_turn_only);
}

void p2p_link::make_network_manager(
    bool use_udp, zindrok::network::network_manager::candidates_callback on_candidates) {
    // A manager made for an earlier attempt is closed before the next one.
    close_network_manager();
    network_manager_ = zindrok::network::network_manager::create(relay_server_, relay_credential_);
    if (!network_manager_) return;
    network_manager_->get_local_p2p_candidates(std::move(on_candidates), use_udp);
}

void p2p_link::on_dynamic_conf_reply(const std::string& relay_server,
                                     const std::string& relay_credential) {
    relay_server_ = relay_server;
    relay_credential_ = relay_credential;
    if (p2p_state_machine_) {
        if (is_udp_blocked()) {
            p2p_state_machine_->event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked();
        } else {
            p2p_state_machine_->event_xmpp_stanza_dynamic_conf_reply();
        }
    }
}

void p2p_link::on_turn_server_reply(const std::string& relay_server,
                                    const std::string& relay_credential) {
    relay_server_ = relay_server;
    relay_credential_ = relay_credential;
    if (!p2p_state_machine_) return;
    if (is_udp_blocked()) {
        p2p_state_machine_->event_xmpp_stanza_turn_server_reply_and_udp_blocked();
    } else {
        p2p_state_machine_->event_xmpp_stanza_turn_server_reply();
    }
}

bool p2p_link::is_udp_blocked() {
    auto detector = zindrok::network::nat_type_detector::get_instance();
    return detector && detector->is_udp_blocked();
}

void p2p_link::clear_relay() {
    relay_server_.clear();
    relay_credential_.clear();
}

void p2p_link::close_network_manager() {
    if (std::shared_ptr<zindrok::network::network_manager> network = std::move(network_manager_)) {
        network->close();
    }
}

void p2p_link::stop_p2p_state_machine() {
    if (std::shared_ptr<vemba_p2p_state_machine> p2p = std::move(p2p_state_machine_)) p2p->stop();
}

}  // namespace vemba
