// The vocabulary's names are exact and keep qualified and unqualified forms apart.
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

#include <gtest/gtest.h>

#include "stack/xml/element.h"
#include "stack/xml/printer.h"

namespace zindrok::xmpp::vocab {
namespace {

TEST(Vocabulary, QualifiedAndUnqualifiedNamesDiffer) {
    EXPECT_NE(kServiceContact, kPlainContact);
    EXPECT_NE(kServiceEmail, kPlainEmail);
    EXPECT_NE(kServicePhoneNumber, kPlainPhoneNumber);
    EXPECT_NE(kServiceStatus, kAttrStatus);
    EXPECT_EQ(kServiceContact.Merged(), "xmpp:iq:vemba:1:contact");
    EXPECT_EQ(kPlainContact.Merged(), "contact");

    stack::xml::Element video(kVideoDescription);
    video.SetAttr(QName("", "action"), "plain");
    EXPECT_FALSE(video.HasAttr(kVideoAttrAction)) << "an unqualified action is another attribute";
}

TEST(Vocabulary, ValuesAreExact) {
    EXPECT_EQ(kInviteDeliveries[0], "sms");
    EXPECT_EQ(kDeliveryMethods[1], "VEMBA_PUSH");
    EXPECT_EQ(kNsPhone, std::string(kNsSession) + "/phone");
}

TEST(Vocabulary, StanzasPrintAgainstTheStreamPrefixes) {
    stack::xml::Element iq(kIq);
    iq.AddElement(kServiceVembaRegistration, true)->AddElement(kPlainOptions);
    EXPECT_EQ(stack::xml::Print(iq, StanzaPrefixes()),
              "<iq><vemba_registration xmlns=\"xmpp:iq:vemba:1\"><options xmlns=\"\"/>"
              "</vemba_registration></iq>");
}

}  // namespace
}  // namespace zindrok::xmpp::vocab
