// The Jingle objects of one XMPP login: the session manager with its stanza
// task, the phone session client, the presence receiver and the stanza
// handler that routes their signals to the call-session manager, and the
// current call the phone session client made. A second connected notice
// replaces them; a disconnect tears them down.
//
// Thread: the call-session manager's processor thread.
#pragma once

#include <memory>
#include <string>

#include "stack/loop/signal.h"

namespace buzz {
class XmppClient;
}
namespace cricket {
class Call;
class SessionManager;
class SessionManagerTask;
class PhoneSessionClient;
}  // namespace cricket
namespace stack::loop {
class Loop;
}
namespace zindrok::xmpp {
class PresenceReceiver;
}

namespace vemba {

class vemba_session_manager;
class vemba_session_stanza_handler_impl;
struct jingle_tasks;

class jingle_login : public stack::loop::SlotOwner {
  public:
    jingle_login();
    ~jingle_login();

    // Tears down any earlier set, so no stanza reaches two sets of objects,
    // and builds the set for `client`, signalling on `loop`; calls name
    // this client by `display_name`.
    void set_up(buzz::XmppClient* client, stack::loop::Loop* loop,
                const std::shared_ptr<vemba_session_manager>& manager,
                const std::string& display_name);
    void tear_down_jingle();

    // A new call of the phone session client, put in focus and kept as the
    // current one; null without a login.
    cricket::Call* create_call();
    cricket::Call* current_call() const { return current_call_; }
    // The end of a call; the phone session client still owns it.
    void forget_call() { current_call_ = nullptr; }

    cricket::SessionManager* session_manager() const { return jingle_session_manager_.get(); }
    cricket::PhoneSessionClient* phone_session_client() const {
        return phone_session_client_.get();
    }
    vemba_session_stanza_handler_impl* stanza_handler() const { return stanza_handler_.get(); }

  private:
    std::unique_ptr<cricket::SessionManager> jingle_session_manager_;
    cricket::SessionManagerTask* session_manager_task_ = nullptr;  // owned by the task tree
    std::unique_ptr<cricket::PhoneSessionClient> phone_session_client_;
    cricket::Call* current_call_ = nullptr;  // owned by the phone session client
    zindrok::xmpp::PresenceReceiver* presence_receiver_ = nullptr;  // owned by the task tree
    std::shared_ptr<vemba_session_stanza_handler_impl> stanza_handler_;
    std::unique_ptr<jingle_tasks> jingle_tasks_;
};

}  // namespace vemba
