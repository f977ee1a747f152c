#include "stack/xml/element.h"

#include <gtest/gtest.h>

namespace stack::xml {
namespace {

const std::string kService = "xmpp:iq:vemba:1";

TEST(QNameTest, EqualityNeedsBothPartsAndMergedForm) {
    EXPECT_EQ(QName(kService, "contact"), QName(kService, "contact"));
    EXPECT_NE(QName(kService, "contact"), QName("", "contact"));
    EXPECT_NE(QName(kService, "status"), QName(kService, "Status"));
    EXPECT_EQ(QName("jabber:client", "iq").Merged(), "jabber:client:iq");
    EXPECT_EQ(QName("", "mc").Merged(), "mc");
}

TEST(ElementTest, AttributesKeepOrderAndReplaceInPlace) {
    Element e(QName(kService, "contact_search"));
    e.SetAttr(QName("", "subscriber_number"), "555");
    e.SetAttr(QName("", "country_id"), "1");
    e.SetAttr(QName("v", "action"), "x");
    e.SetAttr(QName("", "subscriber_number"), "777");

    ASSERT_EQ(e.Attributes().size(), 3u);
    EXPECT_EQ(e.Attributes()[0].name.LocalPart(), "subscriber_number");
    EXPECT_EQ(e.Attributes()[0].value, "777");
    EXPECT_EQ(e.Attributes()[1].name.LocalPart(), "country_id");
    // A qualified attribute is a different attribute from the plain one.
    EXPECT_FALSE(e.HasAttr(QName("", "action")));
    EXPECT_EQ(e.Attr(QName("v", "action")), "x");
    EXPECT_EQ(e.Attr(QName("", "missing")), "");
    EXPECT_EQ(e.FindAttr(QName("", "missing")), nullptr);

    EXPECT_TRUE(e.RemoveAttr(QName("", "subscriber_number")));
    EXPECT_FALSE(e.RemoveAttr(QName("", "subscriber_number")));
    EXPECT_EQ(e.Attributes()[0].name.LocalPart(), "country_id");
}

TEST(ElementTest, ChildLookupIsNamespaceAware) {
    Element reply(QName(kService, "vemba_registration"));
    reply.AddText("\n ");
    Element* plain = reply.AddElement(QName("", "contact"));
    Element* qualified = reply.AddElement(QName(kService, "contact"));
    reply.AddElement(QName(kService, "cta"));
    Element* second = reply.AddElement(QName(kService, "contact"));

    EXPECT_EQ(reply.FirstElement(), plain);
    EXPECT_EQ(reply.FirstNamed(QName("", "contact")), plain);
    EXPECT_EQ(reply.FirstNamed(QName(kService, "contact")), qualified);
    EXPECT_EQ(reply.FirstNamed(QName("", "cta")), nullptr);
    EXPECT_EQ(qualified->NextNamed(QName(kService, "contact")), second);
    EXPECT_EQ(plain->NextElement(), qualified);
    EXPECT_EQ(second->NextElement(), nullptr);
    EXPECT_EQ(reply.ElementsNamed(QName(kService, "contact")),
              (std::vector<const Element*>{qualified, second}));
    EXPECT_EQ(reply.Elements().size(), 4u);
    EXPECT_EQ(second->Parent(), &reply);
}

TEST(ElementTest, TextRunsJoinAndBodyTextReplaces) {
    Element e(QName("urn:ietf:params:xml:ns:xmpp-bind", "bind"));
    Element* jid = e.AddElement(QName("urn:ietf:params:xml:ns:xmpp-bind", "jid"));
    jid->AddText("juliet@");
    jid->AddText("example.com/balcony");
    EXPECT_EQ(jid->Children().size(), 1u);
    EXPECT_EQ(e.TextNamed(QName("urn:ietf:params:xml:ns:xmpp-bind", "jid")),
              "juliet@example.com/balcony");
    EXPECT_EQ(e.TextNamed(QName("", "jid")), "");

    jid->SetBodyText("romeo@example.net");
    EXPECT_EQ(jid->BodyText(), "romeo@example.net");
    EXPECT_EQ(jid->Children().size(), 1u);
}

TEST(ElementTest, CopyIsDeepAndIndependent) {
    Element stanza(QName("jabber:client", "iq"));
    stanza.SetAttr(QName("", "type"), "set");
    Element* session = stanza.AddElement(QName("s", "session"), true);
    session->AddElement(QName("s", "description"))->AddText("d");
    session->AddElement(QName("v", "video-description"));

    std::unique_ptr<Element> copy = stanza.Clone();
    EXPECT_EQ(copy->Str(), stanza.Str());
    EXPECT_EQ(copy->Parent(), nullptr);
    Element* copied_session = copy->FirstNamed(QName("s", "session"));
    ASSERT_NE(copied_session, nullptr);
    EXPECT_NE(copied_session, session);
    EXPECT_TRUE(copied_session->DeclaresDefaultNamespace());
    // Sibling links point inside the copy.
    EXPECT_EQ(copied_session->FirstElement()->NextElement(),
              copied_session->FirstNamed(QName("v", "video-description")));

    copied_session->SetAttr(QName("", "type"), "accept");
    copied_session->ClearChildren();
    EXPECT_FALSE(session->HasAttr(QName("", "type")));
    EXPECT_EQ(session->Elements().size(), 2u);
}

}  // namespace
}  // namespace stack::xml
