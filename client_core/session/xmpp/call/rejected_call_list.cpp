#include "client_core/session/xmpp/call/rejected_call_list.h"

#include "client_base/log/vemba_log.h"

namespace vemba {

namespace {

// The pair as one text that no other pair gives: "abc1" with "2" is not
// "abc" with "12".
std::string rejected_key(const std::string& caller, const std::string& call_id) {
    return std::to_string(caller.size()) + ":" + caller + call_id;
}

}  // namespace

void rejected_call_list::add_to_rejected_call_id_list(const std::string& caller,
                                                      const std::string& call_id) {
    ZK_LOG_TRACE(jingle, "Add (caller_jid: %s, call_id: %s) to rejected list", caller.c_str(),
                 call_id.c_str());
    rejected_call_ids_.push_back(rejected_key(caller, call_id));
    if (rejected_call_ids_.size() > kMaxRejectedCalls) {
        ZK_LOG_TRACE(jingle, "Remove %s from rejected list", rejected_call_ids_.front().c_str());
        rejected_call_ids_.pop_front();
    }
}

bool rejected_call_list::is_rejected_call_id(const std::string& caller,
                                             const std::string& call_id) const {
    const std::string key = rejected_key(caller, call_id);
    for (const std::string& entry : rejected_call_ids_) {
        if (entry == key) return true;
    }
    return false;
}

}  // namespace vemba
