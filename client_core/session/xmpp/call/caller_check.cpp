#include "client_core/session/xmpp/call/caller_check.h"

#include <algorithm>

#include "client_core/session/xmpp/call/outgoing_call_request.h"

namespace vemba {

caller_check::verdict caller_check::judge(const stack::xmpp::Jid& sender,
                                          const std::string& claimed) {
    if (!sender.IsValid() || sender.Node().empty()) return verdict::other;
    if (claimed.empty() || claimed == sender.Node()) return verdict::sender;
    if (claimed.find('@') != std::string::npos) {
        return sender.BareEquals(stack::xmpp::Jid(claimed)) ? verdict::sender : verdict::other;
    }
    // A name of a device's length is called directly, so it names a device.
    if (outgoing_call_request::is_device_id(claimed)) return verdict::other;
    return verdict::ask_service;
}

std::string caller_check::account_of(const stack::xmpp::Jid& sender, const std::string& claimed) {
    if (claimed.empty() || claimed.find('@') != std::string::npos) return sender.BareStr();
    return claimed;
}

bool caller_check::lists(const std::vector<std::string>& devices, const stack::xmpp::Jid& sender,
                         const std::string& own_domain) {
    if (sender.Node().empty() || sender.Domain() != own_domain) return false;
    return std::find(devices.begin(), devices.end(), sender.Node()) != devices.end();
}

}  // namespace vemba
