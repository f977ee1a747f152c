#include "client_core/session/xmpp/vocabulary/vocabulary.h"

#include "stack/xmpp/stream_engine.h"

namespace zindrok::xmpp::vocab {

const std::vector<stack::xml::PrefixBinding>& StanzaPrefixes() {
    return stack::xmpp::StreamEngine::StreamPrefixes();
}

}  // namespace zindrok::xmpp::vocab
