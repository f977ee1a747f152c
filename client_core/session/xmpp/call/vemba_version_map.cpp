#include "client_core/session/xmpp/call/vemba_version_map.h"

namespace vemba {

void vemba_version_map::set(const std::string& jid, const std::string& version) {
    if (jid.empty() || version.empty()) return;
    versions_[jid] = version;
}

std::string vemba_version_map::get(const std::string& jid) const {
    auto it = versions_.find(jid);
    return it == versions_.end() ? std::string() : it->second;
}

}  // namespace vemba
