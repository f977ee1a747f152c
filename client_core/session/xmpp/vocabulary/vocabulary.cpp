#include "client_core/session/xmpp/vocabulary/vocabulary.h"

#include <string>

namespace zindrok::xmpp::vocab {

const std::vector<stack::xml::PrefixBinding>& StanzaPrefixes() {
    static const std::vector<stack::xml::PrefixBinding> prefixes = {
        {"stream", std::string(kNsStream)},
        {"", std::string(kNsClient)},
    };
    return prefixes;
}

}  // namespace zindrok::xmpp::vocab
