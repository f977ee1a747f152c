#include "client_core/session/xmpp/call/caller_session_table.h"

#include "client_core/session/xmpp/call/vemba_call_session.h"

namespace vemba {

std::shared_ptr<vemba_caller_session> caller_session_table::find(const std::string& address) const {
    auto it = sessions_.find(address);
    return it == sessions_.end() ? nullptr : it->second;
}

void caller_session_table::add(const std::string& address,
                               std::shared_ptr<vemba_caller_session> session) {
    sessions_[address] = std::move(session);
}

void caller_session_table::remove(const std::shared_ptr<vemba_caller_session>& session) {
    std::shared_ptr<vemba_caller_session> keep = session;
    sessions_.erase(keep->peer_jid());
    keep->reset();
}

void caller_session_table::reset_all() {
    sessions legs;
    legs.swap(sessions_);
    for (const auto& entry : legs) entry.second->reset();
}

std::vector<std::shared_ptr<vemba_caller_session>> caller_session_table::legs() const {
    std::vector<std::shared_ptr<vemba_caller_session>> legs;
    for (const auto& entry : sessions_) legs.push_back(entry.second);
    return legs;
}

void caller_session_table::end_others(const std::shared_ptr<vemba_caller_session>& session,
                                      bool with_accept) const {
    const std::string own = session->peer_jid();
    for (const auto& leg : legs()) {
        if (leg->peer_jid() == own) continue;
        if (with_accept) {
            leg->event_multi_call_end_session_with_accept();
        } else {
            leg->event_multi_call_end_session();
        }
    }
}

std::shared_ptr<vemba_caller_session> caller_session_table::first() const {
    return sessions_.empty() ? nullptr : sessions_.begin()->second;
}

}  // namespace vemba
