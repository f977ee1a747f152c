// The description, transport and extended-configuration elements: what is
// written byte for byte, and what peers' elements parse to.
#include <gtest/gtest.h>

#include "client_core/libjingle/session/p2p_transport.h"
#include "client_core/libjingle/session/phone_session_client.h"
#include "client_core/libjingle/session/session_manager.h"
#include "client_core/libjingle/session/session_names.h"
#include "stack/xml/printer.h"
#include "stack/xml/stanza_parser.h"
#include "stack/xml/xmllint_test_support.h"

namespace cricket {
namespace {

using stack::xml::Element;

std::unique_ptr<Element> Parse(const std::string& text) {
    std::string error;
    auto element = stack::xml::ParseElement(text, {}, &error);
    EXPECT_TRUE(element) << error << ": " << text;
    return element;
}

std::string Printed(const Element& element) {
    std::string text = stack::xml::Print(element, vocab::StanzaPrefixes());
    EXPECT_TRUE(stack::xml::testing::XmllintAccepts(stack::xml::testing::InStream(text))) << text;
    return text;
}

const std::string kSessionOpen =
    "<session xmlns='http://www.google.com/session' "
    "xmlns:p='http://www.google.com/session/phone' xmlns:v='http://www.vemba.com/video' "
    "xmlns:t='http://www.vemba.com/transport' xmlns:x='http://www.vemba.com/extendedcfg'>";

class PhoneClientTest : public ::testing::Test {
  protected:
    SessionManager manager{nullptr};
    PhoneSessionClient client{"me@vemba.test/desk", &manager};

    std::vector<Codec> ParseCodecs(const std::string& session_xml) {
        auto session = Parse(session_xml);
        const Element* description = session->FirstNamed(vocab::kPhoneDescription);
        auto parsed = client.CreateSessionDescription(description);
        return static_cast<PhoneSessionDescription*>(parsed.get())->codecs();
    }
};

TEST_F(PhoneClientTest, RegistersUnderThePhoneNamespaceAndLeavesOnDestruction) {
    EXPECT_EQ(manager.GetClient("http://www.google.com/session/phone"), &client);
    {
        SessionManager other(nullptr);
        { PhoneSessionClient temporary("a@b/c", &other); }
        EXPECT_EQ(other.GetClient("http://www.google.com/session/phone"), nullptr);
    }
}

TEST_F(PhoneClientTest, TheFixedOfferIsWrittenWithItsOwnNumbers) {
    auto offer = client.CreateOfferSessionDescription();
    EXPECT_EQ(Printed(*client.TranslateSessionDescription(offer.get())),
              "<description xmlns=\"http://www.google.com/session/phone\">"
              "<payload-type xmlns=\"http://www.google.com/session/phone\" id=\"1\" "
              "name=\"PCMU\" clockrate=\"10\" channels=\"10\" bitrate=\"23400\"/>"
              "</description>");
    ASSERT_EQ(offer->codecs().size(), 1u);
    EXPECT_EQ(offer->codecs()[0], Codec(1, "PCMU", 10, 23400, 10, 98));
    auto accept = client.CreateAcceptSessionDescription(nullptr);
    EXPECT_EQ(accept->codecs(), offer->codecs());
}

TEST_F(PhoneClientTest, OptionalNumbersAreWrittenOnlyWhenMeaningful) {
    PhoneSessionDescription description;
    description.AddCodec(Codec(-3, "X", 0, -1, 1, 0));
    EXPECT_EQ(Printed(*client.TranslateSessionDescription(&description)),
              "<description xmlns=\"http://www.google.com/session/phone\">"
              "<payload-type xmlns=\"http://www.google.com/session/phone\" id=\"-3\" "
              "name=\"X\"/></description>");
}

TEST_F(PhoneClientTest, ParsesPayloadTypesWithDefaultsAndRangeChecks) {
    std::vector<Codec> codecs =
        ParseCodecs(kSessionOpen +
                    "<p:description><p:payload-type id='5'/><p:payload-type name='skip'/>"
                    "<p:payload-type id=' -7x' name='N' clockrate='+8000' bitrate='99999999999' "
                    "channels='2'/><p:payload-type id='2147483647' clockrate='-2147483648' "
                    "bitrate='2147483648' channels='abc'/><payload-type id='9'/></p:description>"
                    "</session>");
    ASSERT_EQ(codecs.size(), 3u);
    EXPECT_EQ(codecs[0], Codec(5, "", 0, 0, 1, 0));
    EXPECT_EQ(codecs[1], Codec(-7, "N", 8000, 0, 2, 0));
    EXPECT_EQ(codecs[2], Codec(2147483647, "", -2147483648, 0, 0, 0));
}

TEST_F(PhoneClientTest, ADescriptionWithoutPayloadTypesGivesTheTwoDefaultsUnsorted) {
    std::vector<Codec> codecs = ParseCodecs(kSessionOpen + "<p:description/></session>");
    ASSERT_EQ(codecs.size(), 2u);
    EXPECT_EQ(codecs[0], Codec(103, "ISAC", 16000, -1, 1, 1));
    EXPECT_EQ(codecs[1], Codec(0, "PCMU", 8000, 64000, 1, 0));
    EXPECT_TRUE(ParseCodecs(kSessionOpen +
                            "<p:description><p:payload-type name='a'/></p:description></session>")
                    .empty());
}

TEST_F(PhoneClientTest, VideoDescriptionFollowsTheDescriptionSibling) {
    ParseCodecs(kSessionOpen +
                "<p:description/><v:video-description v:action='start' v:codecs='H264' "
                "v:sender='me' action='plain'/></session>");
    EXPECT_EQ(client.video_description().action(), "start");
    EXPECT_EQ(client.video_description().codecs(), "H264");
    EXPECT_EQ(client.video_description().sender(), "me");

    // A missing attribute keeps its text; an unqualified one is not read.
    ParseCodecs(kSessionOpen +
                "<p:description/><v:video-description v:action='stop' codecs='VP8'/></session>");
    EXPECT_EQ(client.video_description().action(), "stop");
    EXPECT_EQ(client.video_description().codecs(), "H264");
    EXPECT_EQ(client.video_description().sender(), "me");

    // Only a following sibling counts.
    ParseCodecs(kSessionOpen + "<v:video-description v:action='x'/><p:description/></session>");
    EXPECT_EQ(client.video_description().action(), "");
    EXPECT_EQ(client.video_description().codecs(), "");
    EXPECT_EQ(client.video_description().sender(), "");
}

TEST(VideoDescriptionTest, WritesQualifiedAttributesEvenWhenEmpty) {
    VideoSessionDescription video;
    video.set_action("start");
    video.set_codecs("H264");
    auto element = video.Write();
    EXPECT_EQ(element->Name(), vocab::kVideoDescription);
    ASSERT_EQ(element->Attributes().size(), 3u);
    EXPECT_EQ(element->Attributes()[0].name, vocab::kVideoAttrAction);
    EXPECT_EQ(element->Attributes()[1].name, vocab::kVideoAttrCodecs);
    EXPECT_EQ(element->Attributes()[2].name, vocab::kVideoAttrSender);
    EXPECT_EQ(element->Attributes()[2].value, "");
    std::string text = Printed(*element);
    // What we write reads back the same.
    auto session = Parse(kSessionOpen + "<p:description/>" + text + "</session>");
    VideoSessionDescription back;
    back.Parse(session->FirstNamed(vocab::kPhoneDescription));
    EXPECT_EQ(back.action(), "start");
    EXPECT_EQ(back.codecs(), "H264");
}

TEST(TransportTest, EntriesAreCfgAttributesInKeyOrderThenCandidates) {
    P2PTransportCandidates local;
    local.entries = {{"b", "2"}, {"a", "1"}};
    local.candidates = "A List Of _IP- + Port (s)";
    auto element = local.WriteTransportElement();
    ASSERT_EQ(element->Attributes().size(), 3u);
    EXPECT_EQ(element->Attributes()[0].name, QName("cfg", "a"));
    EXPECT_EQ(element->Attributes()[1].name, QName("cfg", "b"));
    EXPECT_EQ(element->Attributes()[2].name, vocab::kTransportAttrCandidates);
    std::string text = Printed(*element);
    EXPECT_EQ(text,
              "<transport xmlns=\"http://www.vemba.com/transport\" xmlns:n0=\"cfg\" "
              "xmlns:n1=\"http://www.vemba.com/transport\" n0:a=\"1\" n0:b=\"2\" "
              "n1:candidates=\"A List Of _IP- + Port (s)\"/>");
}

TEST(TransportTest, ParseReadsCfgEntriesAndKeepsTheOldCandidatesWhenAbsent) {
    P2PTransportCandidates remote;
    remote.candidates = "old";
    remote.entries = {{"stale", "1"}};
    auto session = Parse(kSessionOpen +
                         "<t:transport xmlns:c='cfg' xmlns:d='other' c:k='1' d:k='9' "
                         "networktype='3' call_key='x' t:candidates='new'/></session>");
    remote.Parse(session.get());
    EXPECT_EQ(remote.entries, (std::map<std::string, std::string>{{"k", "1"}}));
    EXPECT_EQ(remote.candidates, "new");

    auto without = Parse(kSessionOpen + "<t:transport xmlns:c='cfg' c:z='0'/></session>");
    remote.Parse(without.get());
    EXPECT_EQ(remote.entries, (std::map<std::string, std::string>{{"z", "0"}}));
    EXPECT_EQ(remote.candidates, "new");

    auto none = Parse(kSessionOpen + "</session>");
    remote.Parse(none.get());
    EXPECT_TRUE(remote.entries.empty());
    EXPECT_EQ(remote.candidates, "new");
    remote.Parse(nullptr);
    EXPECT_EQ(remote.candidates, "new");
}

TEST(ExtendedConfigTest, WritesTypeFirstThenEntries) {
    P2PExtendedConfig config;
    config.entries = {{"endpoint", "e"}, {"b", "1"}};
    EXPECT_EQ(Printed(*config.Write(true)),
              "<extendedconfig xmlns=\"http://www.vemba.com/extendedcfg\" type=\"result\" "
              "b=\"1\" endpoint=\"e\"/>");
    EXPECT_EQ(config.Write(false)->Attr(QName("", "type")), "set");
}

TEST(ExtendedConfigTest, OnlyAnAnswerIsParsed) {
    struct Case {
        std::string element;
        std::map<std::string, std::string> entries;
    };
    const Case cases[] = {
        {"<x:extendedconfig type='set' k='v'/>", {}},
        {"<x:extendedconfig k='v'/>", {}},
        {"<extendedconfig type='result' k='v'/>", {}},
        {"<x:extendedconfig type='result' k='v'/>", {{"k", "v"}, {"type", "result"}}},
        {"<x:extendedconfig type='result' x:q='1'/>",
         {{"type", "result"}, {"http://www.vemba.com/extendedcfg:q", "1"}}},
    };
    for (const Case& test : cases) {
        P2PExtendedConfig config;
        config.entries = {{"stale", "1"}};
        auto session = Parse(kSessionOpen + test.element + "</session>");
        config.Parse(session.get());
        EXPECT_EQ(config.entries, test.entries) << test.element;
    }
}

}  // namespace
}  // namespace cricket
