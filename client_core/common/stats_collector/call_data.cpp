#include "client_core/common/stats_collector/call_data.h"

#include "client_base/util/strings.h"

namespace zindrok {

std::string strip_jid_domain(const std::string& address) {
    return address.substr(0, address.find('@'));
}

std::string report_value(const std::string& text) { return pr::percent_encode_only(text, "&=%"); }

std::string report_peer_id(const std::string& text) {
    return pr::percent_encode(text, "!$'()*,/:;?@");
}

std::string call_data::append(const std::string& item, const std::string& peer_key) {
    pr::scoped_lock hold(lock_);
    auto [it, inserted] = texts_.try_emplace(strip_jid_domain(peer_key), item);
    if (!inserted) {
        it->second += '&';
        it->second += item;
    }
    return it->second;
}

void call_data::clear_text(const std::string& peer_key) {
    pr::scoped_lock hold(lock_);
    auto it = texts_.find(strip_jid_domain(peer_key));
    if (it != texts_.end()) it->second.clear();
}

std::string call_data::get_text(const std::string& peer_key) {
    pr::scoped_lock hold(lock_);
    auto it = texts_.find(strip_jid_domain(peer_key));
    return it == texts_.end() ? std::string() : it->second;
}

call_data::peer_texts call_data::copy_texts() {
    pr::scoped_lock hold(lock_);
    return texts_;
}

void call_data::reset() {
    pr::scoped_lock hold(lock_);
    texts_.clear();
    call_id_.clear();
    peer_id_.clear();
    peer_account_id_.clear();
}

void caller_call_data::start(const std::string& call_id, const std::string& peer_id,
                             const std::string& peer_account_id) {
    pr::scoped_lock hold(lock_);
    call_id_ = call_id;
    peer_id_ = strip_jid_domain(peer_id);
    peer_account_id_ = peer_account_id;
    texts_.clear();
}

std::string caller_call_data::report_part(const std::string& peer_key) {
    pr::scoped_lock hold(lock_);
    std::string part = "callid=" + report_peer_id(call_id_) + "&dir=calleR";
    if (!peer_key.empty()) {
        part += "&peerid=" + report_peer_id(strip_jid_domain(peer_key));
    } else {
        part += "&peeraccid=" + report_peer_id(peer_account_id_);
    }
    part += '&';
    return part;
}

void callee_call_data::start(const std::string& call_id, const std::string& peer_id,
                             const std::string&) {
    pr::scoped_lock hold(lock_);
    call_id_ = call_id;
    peer_id_ = strip_jid_domain(peer_id);
    peer_account_id_.clear();
}

std::string callee_call_data::report_part(const std::string&) {
    pr::scoped_lock hold(lock_);
    return "callid=" + report_peer_id(call_id_) + "&dir=calleE&peerid=" + report_peer_id(peer_id_) +
           "&";
}

}  // namespace zindrok
