#include "client_core/session/xmpp/call/vemba_session_stanza_handler.h"

#include "client_base/log/vemba_log.h"
#include "client_core/libjingle/session/call.h"
#include "client_core/libjingle/session/phone_session_client.h"
#include "client_core/libjingle/session/session.h"
#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/xmpp/call/call_requests.h"
#include "client_core/session/xmpp/call/caller_check.h"
#include "client_core/session/xmpp/call/presence_tasks.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "stack/loop/thread_checker.h"

namespace vemba {

using cricket::Session;

vemba_session_stanza_handler_impl::vemba_session_stanza_handler_impl(
    std::shared_ptr<vemba_session_manager> manager)
    : manager_(std::move(manager)) {}

void vemba_session_stanza_handler_impl::OnStatusUpdate(const zindrok::xmpp::Status& status) {
    VEMBA_DCHECK_THREAD(!manager_ || manager_->on_message_thread());
    const std::string jid = status.jid.Str();
    manager_->set_peer_version(jid, status.version);
    std::shared_ptr<vemba_caller_session> session = manager_->find_caller_session(jid);
    if (!session) return;
    if (!status.available) {
        session->event_xmpp_stanza_presence_unavail_received();
        return;
    }
    // This side calls: its own version goes first.
    const bool compatible = zindrok::util::isCompatibleVersion(
        zindrok::util::getClientVersion(), zindrok::util::Version(status.version));
    if (compatible) {
        session->event_xmpp_stanza_presence_received();
    } else {
        session->event_xmpp_stanza_presence_incompatible_version_received();
    }
}

void vemba_session_stanza_handler_impl::OnSessionState(cricket::Call* call, Session* session,
                                                       int32_t state) {
    VEMBA_DCHECK_THREAD(!manager_ || manager_->on_message_thread());
    if (session == nullptr) return;
    ZK_LOG_TRACE(jingle, "session state change %s %d", session->remote_name().c_str(), state);
    if (manager_->is_busy()) {
        routeCallerSide(call, session, state);
    } else {
        routeCalleeSide(call, session, state);
    }
}

void vemba_session_stanza_handler_impl::routeCallerSide(cricket::Call* call, Session* session,
                                                        int32_t state) {
    std::shared_ptr<vemba_caller_session> caller =
        manager_->find_caller_session(session->remote_name());
    if (!caller || caller->peer_jid() != session->remote_name()) {
        // Someone calls while this side is calling out: turned down at once.
        if (state == Session::STATE_RECEIVEDINITIATE && call != nullptr) {
            call->RejectSession(session);
        }
        return;
    }
    switch (state) {
        case Session::STATE_INPROGRESS:
            caller->setup_media_channel(manager_);
            break;
        case Session::STATE_RECEIVEDACCEPT:
            caller->event_xmpp_stanza_accept_received();
            break;
        case Session::STATE_RECEIVEDREJECT:
            caller->event_xmpp_stanza_reject_received();
            break;
        case Session::STATE_DEINIT:
            caller->event_xmpp_stanza_terminate_received();
            break;
        case Session::STATE_RECEIVEDMODIFY:
            caller->action_xmpp_stanza_send_accept_modify();
            break;
        default:
            break;
    }
    caller->release_held_messages(state);
}

void vemba_session_stanza_handler_impl::routeCalleeSide(cricket::Call* call, Session* session,
                                                        int32_t state) {
    std::shared_ptr<vemba_call_session> current = manager_->get_call_session();
    const bool matched = current && current->peer_jid() == session->remote_name();
    if (matched && state == Session::STATE_INPROGRESS) {
        current->setup_media_channel(manager_);
    } else if (state == Session::STATE_RECEIVEDINITIATE) {
        checkCaller(call, session);
    } else if (matched) {
        if (state == Session::STATE_DEINIT) {
            auto callee = std::dynamic_pointer_cast<vemba_callee_session>(current);
            const std::optional<bool> accepted = session->terminate_accepted();
            if (callee && accepted.value_or(false)) {
                callee->event_xmpp_stanza_terminate_with_accept_received();
            } else if (callee) {
                callee->event_xmpp_stanza_terminate_received();
            }
        } else if (state == Session::STATE_RECEIVEDMODIFY) {
            current->action_xmpp_stanza_send_accept_modify();
        }
    }
    if (matched) current->release_held_messages(state);
}

void vemba_session_stanza_handler_impl::checkCaller(cricket::Call* call, Session* session) {
    const stack::xmpp::Jid sender(session->remote_name());
    switch (caller_check::judge(sender, session->account_id())) {
        case caller_check::verdict::sender:
            routeInitiate(call, session);
            return;
        case caller_check::verdict::other:
            refuseCaller(call, session, "names another user");
            return;
        case caller_check::verdict::ask_service:
            break;
    }
    buzz::XmppClient* client = manager_->xmpp_client();
    if (client == nullptr) {
        refuseCaller(call, session, "cannot be checked without a connection");
        return;
    }
    if (waiting_.size() >= kMaxWaitingCallers) {
        refuseCaller(call, session, "waits behind too many others");
        return;
    }
    waiting_.push_back({session->id().id_str, session->id().initiator, session->remote_name()});
    ZK_LOG_DEBUG(jingle, "Asking the service whether account %s has the device %s",
                 session->account_id().c_str(), session->remote_name().c_str());
    auto* task = new zindrok::xmpp::FilterContactByAccountIdTask(
        client, zindrok::xmpp::FilterContactByAccountIdData(session->account_id()));
    task->start();
}

void vemba_session_stanza_handler_impl::onCallerDevices(const std::vector<std::string>& devices) {
    if (waiting_.empty()) return;
    const WaitingCaller caller = waiting_.front();
    waiting_.pop_front();
    cricket::PhoneSessionClient* phone = manager_->phone_session_client();
    if (phone == nullptr) return;
    for (const auto& [number, call] : phone->calls()) {
        for (Session* session : call->sessions()) {
            if (session->id().id_str != caller.sessionId ||
                session->id().initiator != caller.initiator ||
                session->remote_name() != caller.sender) {
                continue;
            }
            if (session->state() != Session::STATE_RECEIVEDINITIATE) {
                ZK_LOG_DEBUG(jingle, "Call request from %s ended before its caller was checked",
                             caller.sender.c_str());
                return;
            }
            buzz::XmppClient* client = manager_->xmpp_client();
            const std::string domain = client ? client->jid().Domain() : std::string();
            if (caller_check::lists(devices, stack::xmpp::Jid(caller.sender), domain)) {
                routeInitiate(call, session);
            } else {
                refuseCaller(call, session, "names an account the device is not in");
            }
            return;
        }
    }
    ZK_LOG_DEBUG(jingle, "Call request from %s is gone before its caller was checked",
                 caller.sender.c_str());
}

void vemba_session_stanza_handler_impl::routeInitiate(cricket::Call* call, Session* session) {
    std::shared_ptr<vemba_call_session> current = manager_->get_call_session();
    if (!current) {
        manager_->event_receive_xmpp_initiate(call, session, Session::STATE_RECEIVEDINITIATE);
        current = manager_->get_call_session();
    }
    // A current session always is a callee session.
    if (auto callee = std::dynamic_pointer_cast<vemba_callee_session>(current)) {
        callee->handle_xmpp_stanza_initiate(call, session, Session::STATE_RECEIVEDINITIATE);
    }
}

void vemba_session_stanza_handler_impl::refuseCaller(cricket::Call* call, Session* session,
                                                     const char* why) {
    ZK_LOG_ERROR(jingle, "Call request from %s refused: its account id \"%s\" %s",
                 session->remote_name().c_str(), session->account_id().c_str(), why);
    if (call != nullptr) call->RejectSession(session);
}

}  // namespace vemba
