#include "client_core/session/xmpp/call/jingle_login.h"

#include "client_core/libjingle/session/call.h"
#include "client_core/libjingle/session/phone_session_client.h"
#include "client_core/libjingle/session/session.h"
#include "client_core/libjingle/session/session_manager.h"
#include "client_core/libjingle/session/session_tasks.h"
#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/session/xmpp/call/presence_tasks.h"
#include "client_core/session/xmpp/call/vemba_session_stanza_handler.h"

namespace vemba {

namespace {

// The Jingle session manager's stanza task, with a token that tells whether
// the task tree still holds it.
class jingle_stanza_task final : public cricket::SessionManagerTask {
  public:
    using SessionManagerTask::SessionManagerTask;
    std::weak_ptr<bool> life_token() const { return alive_; }

  private:
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

// Jingle objects of one login that the task tree owns: aborted when a new
// connected notice replaces them while the tree still holds them.
struct jingle_tasks {
    std::weak_ptr<bool> session_task_alive;
    jingle_stanza_task* session_task = nullptr;
    std::weak_ptr<bool> presence_alive;
    zindrok::xmpp::PresenceReceiver* presence = nullptr;
};

jingle_login::jingle_login() = default;

jingle_login::~jingle_login() {
    stopListening();
    stanza_handler_.reset();
    phone_session_client_.reset();
    jingle_session_manager_.reset();
}

void jingle_login::set_up(buzz::XmppClient* client, stack::loop::Loop* loop,
                          const std::shared_ptr<vemba_session_manager>& manager,
                          const std::string& display_name) {
    // A second notice without a disconnect in between starts afresh, so
    // no stanza reaches two sets of objects.
    tear_down_jingle();
    jingle_session_manager_ = std::make_unique<cricket::SessionManager>(loop);
    cricket::SessionManager* sessions = jingle_session_manager_.get();
    listen(sessions->SignalRequestSignaling, [sessions] { sessions->OnSignalingReady(); });
    sessions->OnSignalingReady();

    auto* task = new jingle_stanza_task(client, sessions);
    task->EnableOutgoingMessages();
    task->start();
    session_manager_task_ = task;

    phone_session_client_ =
        std::make_unique<cricket::PhoneSessionClient>(client->jid().Str(), sessions);
    stanza_handler_ = std::make_shared<vemba_session_stanza_handler_impl>(manager);
    vemba_session_stanza_handler_impl* handler = stanza_handler_.get();
    handler->listen(phone_session_client_->SignalCallCreate, [handler](cricket::Call* call) {
        handler->listen(call->SignalSessionState, [handler](cricket::Call* c, cricket::Session* s,
                                                            cricket::Session::State state) {
            handler->OnSessionState(c, s, state);
        });
    });
    phone_session_client_->SetLocalIdentification(display_name);

    presence_receiver_ = new zindrok::xmpp::PresenceReceiver(client);
    handler->listen(
        presence_receiver_->SignalStatusUpdate,
        [handler](const zindrok::xmpp::Status& status) { handler->OnStatusUpdate(status); });
    presence_receiver_->start();
    jingle_tasks_ = std::make_unique<jingle_tasks>();
    jingle_tasks_->session_task = task;
    jingle_tasks_->session_task_alive = task->life_token();
    jingle_tasks_->presence = presence_receiver_;
    jingle_tasks_->presence_alive = presence_receiver_->life_token();
}

void jingle_login::tear_down_jingle() {
    phone_session_client_.reset();
    current_call_ = nullptr;  // went with the phone session client
    stanza_handler_.reset();
    jingle_session_manager_.reset();
    // The tasks stay with the client's task tree; those still running would
    // keep taking the stanzas meant for a newer set.
    if (jingle_tasks_) {
        if (!jingle_tasks_->session_task_alive.expired()) jingle_tasks_->session_task->abort();
        if (!jingle_tasks_->presence_alive.expired()) jingle_tasks_->presence->abort();
        jingle_tasks_.reset();
    }
    session_manager_task_ = nullptr;
    presence_receiver_ = nullptr;
}

cricket::Call* jingle_login::create_call() {
    if (!phone_session_client_) return nullptr;
    current_call_ = phone_session_client_->CreateCall();
    phone_session_client_->SetFocus(current_call_);
    return current_call_;
}

}  // namespace vemba
