// Who an incoming call request is from. The server stamps the sender's
// address on the request; the account id and the name in it are the caller's
// own word. The account id is believed when it is the sender's address or
// user name, or once the service lists the sender's device under that
// account; a request that names anyone else is refused, so that nobody rings,
// or is kept as a missed call, under another user's account. How the caller
// is shown is the callee session's (peer_name).
//
// Thread: any; no state.
#pragma once

#include <string>
#include <vector>

#include "stack/xmpp/jid.h"

namespace vemba {

class caller_check {
  public:
    enum class verdict {
        sender,       // names the sender itself
        other,        // names another device or address: refused
        ask_service,  // an account id: the service tells whose devices it has
    };

    // `claimed`: the request's account id (the session layer puts the
    // sender's full address there when the request carries none).
    static verdict judge(const stack::xmpp::Jid& sender, const std::string& claimed);
    // The account a believed request is filed under: the claimed id, or the
    // bare address when the claim was an address.
    static std::string account_of(const stack::xmpp::Jid& sender, const std::string& claimed);
    // Whether the service's device user names for an account include the
    // sender, a device of the service's domain `own_domain`.
    static bool lists(const std::vector<std::string>& devices, const stack::xmpp::Jid& sender,
                      const std::string& own_domain);
};

}  // namespace vemba
