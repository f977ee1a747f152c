#include "client_core/session/xmpp/handlers/service_reply.h"

#include <gtest/gtest.h>

#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {
namespace {

TEST(ServiceReply, AcceptsOnlyTheServerOrOurOwnBareJid) {
    const stack::xmpp::Jid self("alice@vemba.example/desk1");
    struct Case {
        const char* from;  // nullptr: no "from"
        bool accepted;
    };
    const Case cases[] = {
        {nullptr, true},
        {"vemba.example", true},
        {"VEMBA.example", true},  // prepared forms compare
        {"alice@vemba.example", true},
        {"alice@vemba.example/desk1", false},  // a full JID is a client, not the service
        {"alice@vemba.example/other", false},
        {"mallory@vemba.example", false},
        {"vemba.example/res", false},
        {"other.example", false},
        {"alice@other.example", false},
        {"", false},
        {"@@bad", false},
    };
    for (const Case& c : cases) {
        stack::xml::Element iq(stack::xmpp::qn::kIq);
        if (c.from) iq.SetAttr(stack::xmpp::qn::kAttrFrom, c.from);
        EXPECT_EQ(isFromService(iq, self), c.accepted) << (c.from ? c.from : "(none)");
    }
}

TEST(ServiceReply, WithoutOurJidOnlyAnAbsentFromPasses) {
    const stack::xmpp::Jid unknown;
    stack::xml::Element iq(stack::xmpp::qn::kIq);
    EXPECT_TRUE(isFromService(iq, unknown));
    iq.SetAttr(stack::xmpp::qn::kAttrFrom, "vemba.example");
    EXPECT_FALSE(isFromService(iq, unknown));
}

TEST(ServiceReply, AddressedToOurAccountOrDomainOrTyped) {
    const stack::xmpp::Jid self("alice@vemba.example/desk1");
    struct Case {
        const char* to;  // nullptr: no "to"
        bool addressed;
    };
    const Case cases[] = {
        {nullptr, true},
        {"", true},
        {"alice@vemba.example", true},
        {"ALICE@vemba.example/other", true},  // any resource of our account
        {"vemba.example", true},
        {"vemba.example/res", false},
        {"bob@vemba.example", false},
        {"alice@other.example", false},
        {"@@bad", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to ? c.to : "(none)");
        stack::xml::Element iq(stack::xmpp::qn::kIq);
        if (c.to) iq.SetAttr(stack::xmpp::qn::kAttrTo, c.to);
        EXPECT_EQ(isAddressedToClient(iq, self), c.addressed);
        EXPECT_EQ(isAddressedToClientOrTyped(iq, self), c.addressed);
        iq.SetAttr(stack::xmpp::qn::kAttrType, "result");
        EXPECT_TRUE(isAddressedToClientOrTyped(iq, self));
        // Without our JID only an absent or empty "to" is ours.
        EXPECT_EQ(isAddressedToClient(iq, stack::xmpp::Jid()), c.to == nullptr || !*c.to);
    }
}

}  // namespace
}  // namespace zindrok::xmpp
