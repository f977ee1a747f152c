#include "client_core/session/xmpp/handlers/service_reply.h"

#include <gtest/gtest.h>

#include "client_core/common/messaging/messaging_test_support.h"
#include "client_core/session/xmpp/handlers/call_log.h"
#include "client_core/session/xmpp/handlers/contact_search.h"
#include "client_core/session/xmpp/handlers/contact_sync.h"
#include "client_core/session/xmpp/handlers/linking_status.h"
#include "client_core/session/xmpp/handlers/registration_handler.h"
#include "client_core/session/xmpp/handlers/reply_test_support.h"
#include "client_core/session/xmpp/handlers/send_validation_code_handler.h"
#include "client_core/session/xmpp/handlers/validation_handler.h"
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

// Every stanza of another user that no earlier handler took is offered to
// each reply handler: only one that claims to be a service reply is logged
// as refused, not every presence or message of a contact, once per handler.
TEST(ServiceReply, OnlyForgedRepliesAreLoggedAsRefused) {
    messaging::testing::LogCapture log;
    log::configFromString("jingle=warn");
    auto refusals = [&log] {
        int n = 0;
        for (const auto& line : log.lines())
            if (line.find("not from the service") != std::string::npos) ++n;
        return n;
    };
    auto offerToAll = [](const std::string& xml) {
        auto env = std::make_shared<testing::RecordingEnvironment>();
        int taken = 0;
        taken += testing::offer<VembaRegistrationHandler>(env, xml);
        taken += testing::offer<VembaValidationHandler>(env, xml);
        taken += testing::offer<XmppSendValidationCodeHandler>(env, xml);
        taken += testing::offer<LinkingStatusHandler>(env, xml);
        taken += testing::offer<ContactSearchHandler>(env, xml);
        taken += testing::offer<ContactAdditionHandler>(env, xml);
        taken += testing::offer<AddressBookSyncHandler>(env, xml);
        taken += testing::offer<callstore::XmppCallLogHandler>(env, xml);
        taken += testing::offer<callstore::XmppUnreadMissedCallNumberHandler>(env, xml);
        EXPECT_EQ(env->lines, testing::Lines{}) << xml;
        return taken;
    };
    EXPECT_EQ(offerToAll("<presence xmlns='jabber:client' from='bob@vemba.example/phone'/>"), 0);
    EXPECT_EQ(offerToAll("<message xmlns='jabber:client' type='chat' "
                         "from='bob@vemba.example/phone'><body>hi</body></message>"),
              0);
    EXPECT_EQ(refusals(), 0);
    EXPECT_EQ(offerToAll(testing::iq("type='result' from='bob@vemba.example/phone'",
                                     "<vemba_validation xmlns='xmpp:iq:vemba:1' "
                                     "account_status='16'/>")),
              0);
    EXPECT_EQ(refusals(), 1);
}

}  // namespace
}  // namespace zindrok::xmpp
