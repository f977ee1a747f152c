// Test stand-ins of what the call session manager calls and is not built yet:
// they record each call (call_standins.h) and answer as the test chose.
#include "tests/standins/call_standins.h"

#include "client_core/session/xmpp/call/call_neighbours.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/neighbours.h"

using zindrok::call_test::CallStandIns;

namespace vemba {

vemba_call_session::vemba_call_session(
    const char* name, int32_t role, std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
    std::shared_ptr<vemba_session_manager> manager, cricket::Call* call, std::string peer_jid,
    std::string peer_display_name, std::string peer_account_id, std::string session_id)
    : vemba_session_action(name),
      role_(role),
      thread_(std::move(thread)),
      manager_(std::move(manager)),
      call_(call),
      peer_jid_(std::move(peer_jid)),
      peer_display_name_(std::move(peer_display_name)),
      peer_account_id_(std::move(peer_account_id)),
      session_id_(std::move(session_id)) {}

vemba_call_session::~vemba_call_session() = default;

#define VEMBA_RECORD(what) CallStandIns::record(std::string(name()) + " " + peer_jid_ + " " + what)

void vemba_call_session::add_video() { VEMBA_RECORD("add_video"); }
void vemba_call_session::remove_video() { VEMBA_RECORD("remove_video"); }
void vemba_call_session::switch_camera() { VEMBA_RECORD("switch_camera"); }
void vemba_call_session::start_animation() { VEMBA_RECORD("start_animation"); }
void vemba_call_session::reset() { VEMBA_RECORD("reset"); }
void vemba_call_session::enter_background() { VEMBA_RECORD("enter_background"); }
void vemba_call_session::enter_foreground() { VEMBA_RECORD("enter_foreground"); }
void vemba_call_session::action_xmpp_stanza_send_accept_modify() {
    VEMBA_RECORD("send_accept_modify");
}
void vemba_call_session::setup_media_channel(const std::shared_ptr<vemba_session_manager>&) {
    VEMBA_RECORD("setup_media_channel");
}
void vemba_call_session::release_held_messages(int32_t state) {
    VEMBA_RECORD("release_held_messages " + std::to_string(state));
}

vemba_caller_session::vemba_caller_session(
    std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
    std::shared_ptr<vemba_session_manager> manager, cricket::Call* call, std::string peer_jid,
    std::string peer_display_name, std::string peer_account_id, std::string session_id)
    : vemba_call_session("CalleR", kRoleCaller, std::move(thread), std::move(manager), call,
                         std::move(peer_jid), std::move(peer_display_name),
                         std::move(peer_account_id), std::move(session_id)) {
    VEMBA_RECORD("made " + session_id_);
}
vemba_caller_session::~vemba_caller_session() = default;

void vemba_caller_session::event_user_end_call() { VEMBA_RECORD("event_user_end_call"); }
bool vemba_caller_session::is_in_call() { return CallStandIns::callerInCall; }
void vemba_caller_session::reset() { vemba_call_session::reset(); }
void vemba_caller_session::event_multi_call_end_session() {
    VEMBA_RECORD("event_multi_call_end_session");
}
void vemba_caller_session::event_multi_call_end_session_with_accept() {
    VEMBA_RECORD("event_multi_call_end_session_with_accept");
}
void vemba_caller_session::event_p2p_cands_succ() { VEMBA_RECORD("event_p2p_cands_succ"); }
void vemba_caller_session::event_p2p_cands_fail() { VEMBA_RECORD("event_p2p_cands_fail"); }
void vemba_caller_session::event_p2p_cands_udp_fail() { VEMBA_RECORD("event_p2p_cands_udp_fail"); }
void vemba_caller_session::event_xmpp_stanza_presence_received() {
    VEMBA_RECORD("event_xmpp_stanza_presence_received");
}
void vemba_caller_session::event_xmpp_stanza_presence_incompatible_version_received() {
    VEMBA_RECORD("event_xmpp_stanza_presence_incompatible_version_received");
}
void vemba_caller_session::event_xmpp_stanza_presence_unavail_received() {
    VEMBA_RECORD("event_xmpp_stanza_presence_unavail_received");
}
void vemba_caller_session::event_xmpp_stanza_accept_received() {
    VEMBA_RECORD("event_xmpp_stanza_accept_received");
}
void vemba_caller_session::event_xmpp_stanza_reject_received() {
    VEMBA_RECORD("event_xmpp_stanza_reject_received");
}
void vemba_caller_session::event_xmpp_stanza_terminate_received() {
    VEMBA_RECORD("event_xmpp_stanza_terminate_received");
}

vemba_callee_session::vemba_callee_session(
    std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
    std::shared_ptr<vemba_session_manager> manager)
    : vemba_call_session("CalleE", kRoleCallee, std::move(thread), std::move(manager), nullptr, "",
                         "", "", "") {
    CallStandIns::record("CalleE made");
}
vemba_callee_session::~vemba_callee_session() = default;

void vemba_callee_session::event_user_end_call() { VEMBA_RECORD("event_user_end_call"); }
bool vemba_callee_session::is_in_call() { return CallStandIns::calleeInCall; }
void vemba_callee_session::reset() { vemba_call_session::reset(); }
void vemba_callee_session::initialize(const std::string& peer_jid,
                                      const std::string& peer_display_name,
                                      const std::string& peer_account_id,
                                      const std::string& session_id, bool in_foreground) {
    peer_jid_ = peer_jid;
    peer_display_name_ = peer_display_name;
    peer_account_id_ = peer_account_id;
    session_id_ = session_id;
    VEMBA_RECORD("initialize " + peer_display_name + "," + peer_account_id + "," + session_id +
                 "," + (in_foreground ? "fg" : "bg"));
}
void vemba_callee_session::handle_xmpp_stanza_initiate(cricket::Call*, cricket::Session*,
                                                       int32_t state) {
    VEMBA_RECORD("handle_xmpp_stanza_initiate " + std::to_string(state));
}
void vemba_callee_session::event_jabber_server_connected() {
    VEMBA_RECORD("event_jabber_server_connected");
}
void vemba_callee_session::event_jabber_server_disconnected() {
    VEMBA_RECORD("event_jabber_server_disconnected");
}
void vemba_callee_session::event_push_notification_received_user_accepted() {
    VEMBA_RECORD("event_push_notification_received_user_accepted");
}
void vemba_callee_session::event_push_notification_received() {
    VEMBA_RECORD("event_push_notification_received");
}
void vemba_callee_session::event_user_accept_call() { VEMBA_RECORD("event_user_accept_call"); }
void vemba_callee_session::event_xmpp_stanza_dynamic_conf_reply() {
    VEMBA_RECORD("event_xmpp_stanza_dynamic_conf_reply");
}
void vemba_callee_session::event_p2p_cands_succ() { VEMBA_RECORD("event_p2p_cands_succ"); }
void vemba_callee_session::event_p2p_cands_fail() { VEMBA_RECORD("event_p2p_cands_fail"); }
void vemba_callee_session::event_p2p_cands_udp_fail() { VEMBA_RECORD("event_p2p_cands_udp_fail"); }
void vemba_callee_session::event_timeout_push_notification_received() {
    VEMBA_RECORD("event_timeout_push_notification_received");
}
void vemba_callee_session::event_xmpp_stanza_terminate_received() {
    VEMBA_RECORD("event_xmpp_stanza_terminate_received");
}
void vemba_callee_session::event_xmpp_stanza_terminate_with_accept_received() {
    VEMBA_RECORD("event_xmpp_stanza_terminate_with_accept_received");
}

#undef VEMBA_RECORD

}  // namespace vemba

namespace zindrok::network {

namespace {

class recording_network_manager final : public network_manager {
  public:
    explicit recording_network_manager(int number) : number_(number) {}
    void get_local_p2p_candidates(candidates_callback callback, bool use_udp) override {
        CallStandIns::record("network " + std::to_string(number_) + " candidates " +
                             (use_udp ? "udp" : "tcp"));
        std::lock_guard<std::mutex> guard(CallStandIns::lock);
        CallStandIns::candidates = std::move(callback);
    }
    void close() override { CallStandIns::record("network " + std::to_string(number_) + " close"); }

  private:
    const int number_;
};

}  // namespace

std::shared_ptr<network_manager> network_manager::create(const std::string& relay_server,
                                                         const std::string&) {
    const int number = ++CallStandIns::networksMade;
    CallStandIns::record("network " + std::to_string(number) + " made " + relay_server);
    return std::make_shared<recording_network_manager>(number);
}

}  // namespace zindrok::network

