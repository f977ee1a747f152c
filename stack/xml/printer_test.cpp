#include "stack/xml/printer.h"

#include <gtest/gtest.h>

#include <functional>

#include "stack/xml/stanza_parser.h"
#include "stack/xml/xmllint_test_support.h"

namespace stack::xml {
namespace {

using testing::InStream;
using testing::XmllintAccepts;

const std::string kStreams = "http://etherx.jabber.org/streams";
const std::string kClient = "jabber:client";
const std::string kService = "xmpp:iq:vemba:1";
const std::string kStanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";
const std::string kTransport = "http://vemba.example/transport";
const std::string kVideo = "http://vemba.example/video";
const std::vector<PrefixBinding> kStreamScope = {{"stream", kStreams}, {"", kClient}};

QName Plain(const char* local) { return QName("", local); }

struct PrintCase {
    const char* name;
    std::function<std::unique_ptr<Element>()> build;
    const char* expected;
};

const PrintCase kCases[] = {
    {"stanza in the default namespace with a default-namespace child",
     [] {
         auto iq = std::make_unique<Element>(QName(kClient, "iq"));
         iq->SetAttr(Plain("type"), "set");
         iq->SetAttr(Plain("id"), "3");
         Element* query = iq->AddElement(QName("jabber:iq:register", "query"), true);
         query->AddElement(QName("jabber:iq:register", "username"))->AddText("juliet");
         query->AddElement(QName("jabber:iq:register", "password"))->AddText("r&d<1>");
         return iq;
     },
     "<iq type=\"set\" id=\"3\"><query xmlns=\"jabber:iq:register\"><username>juliet</username>"
     "<password>r&amp;d&lt;1&gt;</password></query></iq>"},
    {"no-namespace child of a namespaced parent",
     [] {
         auto iq = std::make_unique<Element>(QName(kClient, "iq"));
         Element* filter = iq->AddElement(QName(kService, "filter_account"), true);
         Element* list = filter->AddElement(Plain("contact_list"));
         list->AddElement(Plain("contact"))->SetAttr(Plain("hash"), "ab");
         filter->AddElement(QName(kService, "isocc"))->AddText("US");
         return iq;
     },
     "<iq><filter_account xmlns=\"xmpp:iq:vemba:1\"><contact_list xmlns=\"\"><contact "
     "hash=\"ab\"/></contact_list>"
     "<isocc>US</isocc></filter_account></iq>"},
    {"element without a namespace at the top of the stream",
     [] { return std::make_unique<Element>(Plain("mc")); }, "<mc xmlns=\"\"/>"},
    {"stream prefix from the scope",
     [] {
         auto features = std::make_unique<Element>(QName(kStreams, "features"));
         features->AddElement(QName("urn:ietf:params:xml:ns:xmpp-tls", "starttls"), true);
         Element* mechs =
             features->AddElement(QName("urn:ietf:params:xml:ns:xmpp-sasl", "mechanisms"));
         mechs->AddElement(QName("urn:ietf:params:xml:ns:xmpp-sasl", "mechanism"))
             ->AddText("PLAIN");
         return features;
     },
     "<stream:features><starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>"
     "<mechanisms "
     "xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><mechanism>PLAIN</mechanism></mechanisms>"
     "</stream:features>"},
    {"qualified attributes get declared prefixes, reused below",
     [] {
         auto transport = std::make_unique<Element>(QName(kTransport, "transport"));
         transport->SetAttr(QName("cfg", "a"), "1");
         transport->SetAttr(QName("cfg", "b"), "2");
         transport->SetAttr(QName(kTransport, "candidates"), "A List");
         transport->SetAttr(Plain("networktype"), "wifi");
         transport->AddElement(QName(kTransport, "x"))->SetAttr(QName("cfg", "c"), "3");
         return transport;
     },
     "<transport xmlns=\"http://vemba.example/transport\" xmlns:n0=\"cfg\" "
     "xmlns:n1=\"http://vemba.example/transport\" n0:a=\"1\" n0:b=\"2\" n1:candidates=\"A List\" "
     "networktype=\"wifi\"><x n0:c=\"3\"/></transport>"},
    {"attributes qualified by the element's own namespace",
     [] {
         auto video = std::make_unique<Element>(QName(kVideo, "video-description"));
         video->SetAttr(QName(kVideo, "action"), "");
         video->SetAttr(QName(kVideo, "codecs"), "h264");
         return video;
     },
     "<video-description xmlns=\"http://vemba.example/video\" "
     "xmlns:n0=\"http://vemba.example/video\" "
     "n0:action=\"\" n0:codecs=\"h264\"/>"},
    {"error condition with xml:lang text",
     [] {
         auto error = std::make_unique<Element>(QName(kClient, "error"));
         error->SetAttr(Plain("type"), "modify");
         error->AddElement(QName(kStanzas, "bad-request"), true);
         Element* text = error->AddElement(QName(kStanzas, "text"), true);
         text->SetAttr(QName(kNsXml, "lang"), "en");
         text->AddText("unknown session");
         return error;
     },
     "<error type=\"modify\"><bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
     "<text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\" xml:lang=\"en\">unknown "
     "session</text></error>"},
    {"element in the XML namespace",
     [] {
         auto iq = std::make_unique<Element>(QName(kClient, "iq"));
         iq->SetAttr(Plain("type"), "set");
         iq->AddElement(QName(kNsXml, "x"))->SetAttr(QName(kNsXml, "lang"), "en");
         return iq;
     },
     "<iq type=\"set\"><xml:x xml:lang=\"en\"/></iq>"},
    {"escaping and characters XML cannot carry",
     [] {
         auto message = std::make_unique<Element>(QName(kClient, "message"));
         message->SetAttr(Plain("to"), "a\"b<c>&d\te\nf\rg");
         message->AddElement(QName(kClient, "body"))->AddText("]]> & < \r\x01 bad \xff\xc3(");
         return message;
     },
     "<message to=\"a&quot;b&lt;c&gt;&amp;d&#9;e&#10;f&#13;g\"><body>]]&gt; &amp; &lt; "
     "&#13;\xEF\xBF\xBD bad "
     "\xEF\xBF\xBD\xEF\xBF\xBD(</body></message>"},
};

TEST(PrinterTest, PrintsStanzasAgainstTheStreamScopeAndXmllintAcceptsThem) {
    for (const PrintCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Element> element = c.build();
        std::string text = Print(*element, kStreamScope);
        EXPECT_EQ(text, c.expected);
        EXPECT_TRUE(XmllintAccepts(InStream(text))) << text;
        // Printed on its own, every element declares what it uses.
        EXPECT_TRUE(XmllintAccepts(element->Str())) << element->Str();
    }
}

TEST(PrinterTest, StandaloneTextParsesBackToTheSameElement) {
    for (const PrintCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Element> element = c.build();
        std::string error;
        std::unique_ptr<Element> parsed = ParseElement(element->Str(), {}, &error);
        ASSERT_NE(parsed, nullptr) << error;
        EXPECT_EQ(parsed->Name(), element->Name());
        EXPECT_EQ(parsed->Str(), element->Str());
    }
}

TEST(PrinterTest, ExplicitDefaultNamespaceSurvivesTheRoundTrip) {
    // As the compressed element needs: text parsed back prints the same.
    Element iq(QName(kClient, "iq"), true);
    Element* query = iq.AddElement(QName(kService, "query"), true);
    query->AddElement(QName(kService, "item"), true)->SetAttr(Plain("a"), "1");
    query->AddElement(QName(kService, "item"));
    const std::string text = iq.Str();
    EXPECT_EQ(text,
              "<iq xmlns=\"jabber:client\"><query xmlns=\"xmpp:iq:vemba:1\"><item "
              "xmlns=\"xmpp:iq:vemba:1\" a=\"1\"/><item/></query></iq>");
    std::unique_ptr<Element> parsed = ParseElement(text);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->Str(), text);
    // In the stream the parsed element keeps the declaration it arrived with.
    EXPECT_EQ(Print(*parsed, kStreamScope), Print(iq, kStreamScope));
}

TEST(PrinterTest, AttributeValuesSurviveTheRoundTrip) {
    Element e(QName(kClient, "presence"));
    const std::string value = "tab\there\nline \"quoted\" <&> cr\r";
    e.SetAttr(Plain("status"), value);
    e.AddText("line\r\nnext");
    std::unique_ptr<Element> parsed = ParseElement(e.Str());
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->Attr(Plain("status")), value);
    EXPECT_EQ(parsed->BodyText(), "line\r\nnext");
}

TEST(PrinterTest, GeneratedPrefixesAvoidPrefixesInScope) {
    Element outer(QName(kClient, "iq"));
    Element* inner = outer.AddElement(QName(kService, "x"));
    inner->SetAttr(QName("other", "a"), "1");
    Element* deep = inner->AddElement(QName(kStreams, "error"));
    deep->SetAttr(QName("other", "b"), "2");
    std::string text = Print(outer, {{"n0", kStreams}, {"", kClient}});
    EXPECT_EQ(text,
              "<iq><x xmlns=\"xmpp:iq:vemba:1\" xmlns:n1=\"other\" n1:a=\"1\">"
              "<n0:error n1:b=\"2\"/></x></iq>");
    EXPECT_TRUE(
        XmllintAccepts("<r xmlns:n0='" + kStreams + "' xmlns='" + kClient + "'>" + text + "</r>"));
}

}  // namespace
}  // namespace stack::xml
