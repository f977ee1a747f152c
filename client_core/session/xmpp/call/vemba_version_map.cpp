#include "client_core/session/xmpp/call/vemba_version_map.h"

namespace vemba {

void vemba_version_map::set(const std::string& jid, const std::string& version) {
    if (jid.empty() || version.empty() || version.size() > kMaxVersionLength) return;
    auto it = versions_.find(jid);
    if (it != versions_.end()) {
        it->second.version = version;
        heard_.splice(heard_.end(), heard_, it->second.heard);
        return;
    }
    if (versions_.size() == kMaxEntries) {
        versions_.erase(heard_.front());
        heard_.pop_front();
    }
    heard_.push_back(jid);
    versions_.emplace(jid, entry{version, std::prev(heard_.end())});
}

std::string vemba_version_map::get(const std::string& jid) const {
    auto it = versions_.find(jid);
    return it == versions_.end() ? std::string() : it->second.version;
}

void vemba_version_map::clear() {
    versions_.clear();
    heard_.clear();
}

}  // namespace vemba
