// JID parsing. Property: a valid JID's text parses back to the same JID, and
// so do its parts given one by one.
#include "stack/xmpp/jid.h"

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using stack::xmpp::Jid;
    const Jid jid(fuzz::AsText(data, size));
    if (!jid.IsValid()) {
        FUZZ_CHECK(jid.Str().empty() && jid.Node().empty() && jid.Resource().empty(),
                   "an invalid JID keeps parts");
        return 0;
    }
    const std::string text = jid.Str();
    const Jid again(text);
    FUZZ_CHECK(again == jid,
               "text does not parse back to the same JID: " + text + " -> " + again.Str());
    FUZZ_CHECK(Jid(jid.Node(), jid.Domain(), jid.Resource()) == jid,
               "parts do not make the same JID: " + text);
    FUZZ_CHECK(Jid(jid.BareStr()) == jid.Bare(), "bare text is not the bare JID: " + text);
    return 0;
}
