#include "client_core/session/xmpp/call/vemba_session_stanza_handler.h"

#include <algorithm>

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
    if (waiting_.size() >= kMaxWaitingCallers) {
        refuseCaller(call, session, "waits behind too many others");
        return;
    }
    const std::string request_id = askService(session->account_id());
    if (request_id.empty()) {
        refuseCaller(call, session, "cannot be checked without a connection");
        return;
    }
    WaitingCaller caller{request_id, session->id().id_str, session->id().initiator,
                         session->remote_name()};
    if (const auto& thread = manager_->get_message_thread()) {
        std::weak_ptr<vemba_session_stanza_handler_impl> self = weak_from_this();
        caller.timerId = thread->startTimer(kCallerCheckTimeoutMs, [self, request_id] {
            if (auto handler = self.lock()) handler->onCallerCheckExpired(request_id);
        });
    }
    waiting_.push_back(std::move(caller));
    ZK_LOG_DEBUG(jingle, "Asking the service whether account %s has the device %s (%s)",
                 session->account_id().c_str(), session->remote_name().c_str(), request_id.c_str());
}

std::string vemba_session_stanza_handler_impl::askService(const std::string& account_id) {
    buzz::XmppClient* client = manager_->xmpp_client();
    if (client == nullptr) return {};
    auto* task = new zindrok::xmpp::FilterContactByAccountIdTask(
        client, zindrok::xmpp::FilterContactByAccountIdData(account_id));
    std::string request_id = task->stanza_id();
    task->start();
    return request_id;
}

cricket::PhoneSessionClient* vemba_session_stanza_handler_impl::phoneClient() const {
    return manager_->phone_session_client();
}

std::string vemba_session_stanza_handler_impl::ownDomain() const {
    buzz::XmppClient* client = manager_->xmpp_client();
    return client ? client->jid().Domain() : std::string();
}

std::optional<vemba_session_stanza_handler_impl::WaitingCaller>
vemba_session_stanza_handler_impl::takeWaiting(const std::string& request_id) {
    if (request_id.empty()) return std::nullopt;
    auto found = std::find_if(waiting_.begin(), waiting_.end(), [&](const WaitingCaller& caller) {
        return caller.requestId == request_id;
    });
    if (found == waiting_.end()) return std::nullopt;
    WaitingCaller caller = std::move(*found);
    waiting_.erase(found);
    return caller;
}

Session* vemba_session_stanza_handler_impl::findWaitingSession(const WaitingCaller& caller,
                                                               cricket::Call** call) const {
    cricket::PhoneSessionClient* phone = phoneClient();
    if (phone == nullptr) return nullptr;
    for (const auto& [number, each] : phone->calls()) {
        for (Session* session : each->sessions()) {
            if (session->id().id_str != caller.sessionId ||
                session->id().initiator != caller.initiator ||
                session->remote_name() != caller.sender) {
                continue;
            }
            if (session->state() != Session::STATE_RECEIVEDINITIATE) {
                ZK_LOG_DEBUG(jingle, "Call request from %s ended before its caller was checked",
                             caller.sender.c_str());
                return nullptr;
            }
            *call = each;
            return session;
        }
    }
    ZK_LOG_DEBUG(jingle, "Call request from %s is gone before its caller was checked",
                 caller.sender.c_str());
    return nullptr;
}

bool vemba_session_stanza_handler_impl::onCallerDevices(const std::string& request_id,
                                                        const std::vector<std::string>& devices) {
    std::optional<WaitingCaller> caller = takeWaiting(request_id);
    if (!caller) return false;
    if (const auto& thread = manager_->get_message_thread(); thread && caller->timerId != 0) {
        thread->cancelTimer(caller->timerId);
    }
    cricket::Call* call = nullptr;
    Session* session = findWaitingSession(*caller, &call);
    if (session == nullptr) return true;
    if (caller_check::lists(devices, stack::xmpp::Jid(caller->sender), ownDomain())) {
        routeInitiate(call, session);
    } else {
        refuseCaller(call, session, "names an account the device is not in");
    }
    return true;
}

void vemba_session_stanza_handler_impl::onCallerCheckExpired(const std::string& request_id) {
    std::optional<WaitingCaller> caller = takeWaiting(request_id);
    if (!caller) return;
    cricket::Call* call = nullptr;
    if (Session* session = findWaitingSession(*caller, &call)) {
        refuseCaller(call, session, "was not confirmed by the service in time");
    }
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
