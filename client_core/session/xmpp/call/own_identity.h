// Who this client is in its calls, as the call signalling writes it into
// stanzas. The session manager asks its source afresh each time, since a
// login or a change of profile alters these values; the source is handed in
// by whoever makes the manager, so the call code reads no process-wide state.
#pragma once

#include <functional>
#include <string>

namespace vemba {

struct own_identity {
    std::string account_id;
    std::string display_name;
    std::string device_username;  // the XMPP user name of this device
    std::string jabber_domain;
    std::string resource;

    // device_username@jabber_domain/resource
    std::string full_jid() const { return device_username + "@" + jabber_domain + "/" + resource; }
};

using own_identity_source = std::function<own_identity()>;

}  // namespace vemba
