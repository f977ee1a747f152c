#include "stack/xml/stanza_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "stack/xml/printer.h"
#include "stack/xml/xmllint_test_support.h"

namespace stack::xml {
namespace {

const std::vector<PrefixBinding> kStreamScope = {{"stream", "http://etherx.jabber.org/streams"},
                                                 {"", "jabber:client"}};

// Records every event as text so whole runs compare with one EXPECT_EQ.
class Recorder : public StanzaParserHandler {
  public:
    explicit Recorder(StanzaParser** parser = nullptr) : parser_(parser) {}

    void OnStreamStart(const Element& header,
                       const std::vector<PrefixBinding>& namespaces) override {
        std::string event = "start " + header.Str();
        for (const PrefixBinding& b : namespaces) event += " [" + b.prefix + "=" + b.ns + "]";
        events.push_back(event);
    }
    void OnStanza(std::unique_ptr<Element> stanza) override {
        events.push_back("stanza " + Print(*stanza, kStreamScope));
        // A TLS or SASL success restarts the stream.
        if (parser_ && stanza->Name().LocalPart() == "proceed") (*parser_)->Reset();
    }
    void OnStreamEnd() override { events.push_back("end"); }
    void OnParseError(ParseStatus status, const std::string& message) override {
        events.push_back("error " + std::to_string(status));
        last_message = message;
    }

    std::vector<std::string> events;
    std::string last_message;

  private:
    StanzaParser** parser_;
};

const std::string kTranscript =
    "<?xml version='1.0'?>"
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='c2s_123' from='example.com' version='1.0' xml:lang='en'>"
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism></mechanisms>"
    "</stream:features>\n \n"
    "<iq type='result' id='1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
    "<jid>juliet@example.com/balcony</jid></bind></iq> "
    "<message from='romeo@example.net/orchard' to='juliet@example.com' xml:lang='en'>"
    "<body>Wherefore art thou, Romeo? &amp; &#x263A; \xE2\x98\xBA <![CDATA[<raw>]]></body>"
    "<x:e xmlns:x='xmpp:iq:vemba:1' x:a='1' b='2'><contact/></x:e></message>"
    "<iq type='set' id='2'><session xmlns='http://www.google.com/session' type='initiate' id='9'>"
    "<description xmlns='http://www.google.com/session/phone'/><mc acc='0' "
    "xmlns=''/></session></iq>"
    "</stream:stream>";

std::vector<std::string> ParseInPieces(const std::string& text, const std::vector<size_t>& cuts) {
    Recorder recorder;
    StanzaParser parser(&recorder);
    size_t at = 0;
    for (size_t cut : cuts) {
        EXPECT_EQ(parser.Feed(std::string_view(text).substr(at, cut - at)), kParseOk);
        at = cut;
    }
    EXPECT_EQ(parser.Feed(std::string_view(text).substr(at)), kParseOk);
    return recorder.events;
}

TEST(StanzaParserTest, DeliversHeaderStanzasAndEnd) {
    std::vector<std::string> events = ParseInPieces(kTranscript, {});
    ASSERT_EQ(events.size(), 6u);
    std::unique_ptr<Element> header = ParseElement(
        "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client' "
        "id='c2s_123' "
        "from='example.com' version='1.0' xml:lang='en'/>");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(events[0], "start " + header->Str() +
                             " [=jabber:client] [stream=http://etherx.jabber.org/streams]");
    EXPECT_EQ(header->Attr(QName("", "version")), "1.0");
    EXPECT_EQ(header->Attr(QName(kNsXml, "lang")), "en");
    EXPECT_EQ(events[1],
              "stanza <stream:features><starttls "
              "xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"><required/></starttls>"
              "<mechanisms "
              "xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><mechanism>PLAIN</mechanism></mechanisms>"
              "</stream:features>");
    EXPECT_EQ(events[3],
              "stanza <message from=\"romeo@example.net/orchard\" to=\"juliet@example.com\" "
              "xml:lang=\"en\">"
              "<body>Wherefore art thou, Romeo? &amp; \xE2\x98\xBA \xE2\x98\xBA &lt;raw&gt;</body>"
              "<e xmlns=\"xmpp:iq:vemba:1\" xmlns:n0=\"xmpp:iq:vemba:1\" n0:a=\"1\" "
              "b=\"2\"><contact xmlns=\"jabber:client\"/></e></message>");
    EXPECT_EQ(events[4],
              "stanza <iq type=\"set\" id=\"2\"><session xmlns=\"http://www.google.com/session\" "
              "type=\"initiate\" "
              "id=\"9\"><description xmlns=\"http://www.google.com/session/phone\"/><mc xmlns=\"\" "
              "acc=\"0\"/>"
              "</session></iq>");
    EXPECT_EQ(events[5], "end");
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_TRUE(testing::XmllintAccepts(testing::InStream(events[i].substr(7)))) << events[i];
    }
}

TEST(StanzaParserTest, SameEventsWhenSplitAtEveryByte) {
    const std::vector<std::string> whole = ParseInPieces(kTranscript, {});
    for (size_t cut = 1; cut < kTranscript.size(); ++cut) {
        ASSERT_EQ(ParseInPieces(kTranscript, {cut}), whole) << "split at " << cut;
    }
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < kTranscript.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(ParseInPieces(kTranscript, every_byte), whole);
}

TEST(StanzaParserTest, ResetStartsANewStreamWithTheNextFeedOnly) {
    const std::string first =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
        "id='1' version='1.0'>"
        "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
    const std::string second =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
        "id='2' version='1.0'>"
        "<stream:features/>";
    // The element that restarts the stream ends its Feed: the next Feed is
    // the new stream, however the bytes were split before.
    for (size_t cut = 0; cut <= first.size(); ++cut) {
        StanzaParser* parser_ptr = nullptr;
        Recorder recorder(&parser_ptr);
        StanzaParser parser(&recorder);
        parser_ptr = &parser;
        ASSERT_EQ(parser.Feed(std::string_view(first).substr(0, cut)), kParseOk);
        ASSERT_EQ(parser.Feed(std::string_view(first).substr(cut)), kParseOk);
        ASSERT_EQ(parser.Feed(second), kParseOk);
        ASSERT_EQ(recorder.events.size(), 4u) << "split at " << cut;
        EXPECT_NE(recorder.events[0].find("id=\"1\""), std::string::npos);
        EXPECT_NE(recorder.events[2].find("id=\"2\""), std::string::npos);
        EXPECT_EQ(recorder.events[3], "stanza <stream:features/>");
    }
}

TEST(StanzaParserTest, BytesThatCameWithTheRestartingElementAreRefusedUnread) {
    // A network attacker's whole fake stream behind <proceed/>, or a single
    // byte: none of it is parsed, and the parser stays refused.
    const std::string first =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
        "id='1' version='1.0'>"
        "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
    const std::string injected =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
        "id='evil' version='1.0'><message><body>hi</body></message>";
    for (const std::string& after : {injected, std::string(" "), std::string(5000, ' ') + "<a/>"}) {
        for (size_t cut : {size_t{0}, first.size() - 3}) {
            SCOPED_TRACE(std::to_string(after.size()) + " bytes, split at " + std::to_string(cut));
            StanzaParser* parser_ptr = nullptr;
            Recorder recorder(&parser_ptr);
            StanzaParser parser(&recorder);
            parser_ptr = &parser;
            ASSERT_EQ(parser.Feed(first.substr(0, cut)), kParseOk);
            EXPECT_EQ(parser.Feed(first.substr(cut) + after), kParseEarlyBytes);
            EXPECT_EQ(parser.Feed(injected), kParseEarlyBytes);
            ASSERT_EQ(recorder.events.size(), 3u);
            EXPECT_EQ(recorder.events[1].rfind("stanza <proceed", 0), 0u);
            EXPECT_EQ(recorder.events[2], "error " + std::to_string(kParseEarlyBytes));
        }
    }
}

struct BadInput {
    const char* name;
    std::string input;
    ParseStatus status;
};

const std::string kHeader =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "version='1.0'>";

std::string Nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<a>";
        close += "</a>";
    }
    return open + close;
}

std::string WithAttributes(int count) {
    std::string element = "<iq";
    for (int i = 0; i < count; ++i) element += " a" + std::to_string(i) + "='x'";
    return element + "/>";
}

TEST(StanzaParserTest, RefusesMalformedRestrictedAndOversizedInput) {
    ParserLimits limits;
    limits.max_depth = 8;
    limits.max_stanza_bytes = 64 * 1024;
    limits.max_attributes = 16;
    const BadInput cases[] = {
        {"mismatched tags", kHeader + "<iq><query></iq>", kParseMalformed},
        {"undeclared prefix", kHeader + "<x:iq/>", kParseMalformed},
        {"bad UTF-8", kHeader + "<message><body>\xff</body></message>", kParseMalformed},
        {"undefined entity", kHeader + "<message>&nbsp;</message>", kParseMalformed},
        {"document type", "<!DOCTYPE stream [<!ENTITY a 'aaaa'>]>" + kHeader, kParseRestricted},
        {"comment", kHeader + "<!-- hi -->", kParseRestricted},
        {"processing instruction", kHeader + "<iq><?pi x?></iq>", kParseRestricted},
        {"depth limit plus one", kHeader + Nested(9), kParseTooDeep},
        {"too many attributes", kHeader + WithAttributes(17), kParseTooManyAttributes},
        {"namespace declarations count as attributes",
         kHeader + "<iq xmlns:a='a' xmlns:b='b'" + WithAttributes(15).substr(3),
         kParseTooManyAttributes},
        {"stanza over the size limit",
         kHeader + "<message><body>" + std::string(70000, 'x') + "</body></message>",
         kParseTooLarge},
        {"header over the size limit", "<stream:stream a='" + std::string(70000, 'x') + "'>",
         kParseTooLarge},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        StanzaParser parser(&recorder, limits);
        EXPECT_EQ(parser.Feed(c.input), c.status);
        // Once refused the stream stays refused, and the error is reported once.
        EXPECT_EQ(parser.Feed("<iq/>"), c.status);
        ASSERT_FALSE(recorder.events.empty());
        EXPECT_EQ(recorder.events.back(), "error " + std::to_string(c.status));
        EXPECT_EQ(std::count_if(recorder.events.begin(), recorder.events.end(),
                                [](const std::string& e) { return e.rfind("error", 0) == 0; }),
                  1);
        EXPECT_FALSE(recorder.last_message.empty());

        // Reset gives a fresh stream.
        parser.Reset();
        EXPECT_EQ(parser.Feed(kHeader + "<iq/>"), kParseOk);
        EXPECT_EQ(recorder.events.back(), "stanza <iq/>");
    }
}

TEST(StanzaParserTest, ResetFromTheErrorReportStillReturnsTheError) {
    class ResettingRecorder : public Recorder {
      public:
        StanzaParser* parser = nullptr;
        void OnParseError(ParseStatus status, const std::string& message) override {
            Recorder::OnParseError(status, message);
            parser->Reset();
        }
    } recorder;
    StanzaParser parser(&recorder);
    recorder.parser = &parser;
    EXPECT_EQ(parser.Feed(kHeader + "<iq></message>"), kParseMalformed);
    EXPECT_EQ(parser.Feed(kHeader + "<iq/>"), kParseOk);
    EXPECT_EQ(recorder.events.back(), "stanza <iq/>");
}

TEST(StanzaParserTest, LimitsAreInclusive) {
    ParserLimits limits;
    limits.max_depth = 8;
    limits.max_attributes = 16;
    Recorder recorder;
    StanzaParser parser(&recorder, limits);
    EXPECT_EQ(parser.Feed(kHeader + Nested(8) + WithAttributes(16)), kParseOk);
    EXPECT_EQ(recorder.events.size(), 3u);
}

TEST(StanzaParserTest, UnfinishedTokenCannotGrowPastTheLimit) {
    // An attribute value that never ends: Expat would buffer it all.
    ParserLimits limits;
    limits.max_stanza_bytes = 64 * 1024;
    Recorder recorder;
    StanzaParser parser(&recorder, limits);
    ASSERT_EQ(parser.Feed(kHeader + "<iq id='"), kParseOk);
    const std::string chunk(1000, 'y');
    size_t fed = 0;
    ParseStatus status = kParseOk;
    while (status == kParseOk && fed < 10 * 1024 * 1024) {
        status = parser.Feed(chunk);
        fed += chunk.size();
    }
    EXPECT_EQ(status, kParseTooLarge);
    EXPECT_LE(fed, limits.max_stanza_bytes + 8192);
}

TEST(StanzaParserTest, WhitespaceBetweenStanzasDoesNotCount) {
    ParserLimits limits;
    limits.max_stanza_bytes = 1024;
    Recorder recorder;
    StanzaParser parser(&recorder, limits);
    ASSERT_EQ(parser.Feed(kHeader), kParseOk);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(parser.Feed(std::string(100, ' ')), kParseOk);
    EXPECT_EQ(parser.Feed("<iq/>"), kParseOk);
    EXPECT_EQ(recorder.events.back(), "stanza <iq/>");
}

TEST(StanzaParserTest, MutatedInputNeverBreaksTheParserOrThePrinter) {
    // Random damage, random splits, resets from the handler: every outcome is
    // an event or an error, and whatever is delivered prints to XML that
    // parses again.
    struct Checker : StanzaParserHandler {
        StanzaParser* parser = nullptr;
        std::mt19937* rng = nullptr;
        int stanzas = 0;
        void OnStreamStart(const Element&, const std::vector<PrefixBinding>&) override {}
        void OnStanza(std::unique_ptr<Element> stanza) override {
            ++stanzas;
            std::string error;
            EXPECT_NE(ParseElement(InStreamRoot(Print(*stanza, kStreamScope)), {}, &error), nullptr)
                << error;
            EXPECT_NE(ParseElement(stanza->Str(), {}, &error), nullptr) << error;
            if ((*rng)() % 7 == 0) parser->Reset();
        }
        void OnStreamEnd() override {}
        void OnParseError(ParseStatus, const std::string&) override {
            if ((*rng)() % 2) parser->Reset();
        }
        static std::string InStreamRoot(const std::string& text) {
            return "<r xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client'>" +
                   text + "</r>";
        }
    };
    std::mt19937 rng(20261212);
    int delivered = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::string input = kTranscript;
        for (int m = rng() % 6; m > 0; --m) {
            size_t pos = rng() % input.size();
            switch (rng() % 4) {
                case 0:
                    input[pos] = static_cast<char>(rng());
                    break;
                case 1:
                    input.erase(pos, rng() % 10);
                    break;
                case 2:
                    input.insert(pos, input.substr(rng() % input.size(), rng() % 40));
                    break;
                default:
                    input.insert(pos, 1, "<>&'\"/:= "[rng() % 9]);
                    break;
            }
            if (input.empty()) input = "<";
        }
        ParserLimits limits;
        limits.max_depth = 2 + rng() % 6;
        limits.max_stanza_bytes = 100 + rng() % 400;
        Checker checker;
        checker.rng = &rng;
        StanzaParser parser(&checker, limits);
        checker.parser = &parser;
        for (size_t at = 0; at < input.size();) {
            size_t length = 1 + rng() % 50;
            parser.Feed(std::string_view(input).substr(at, length));
            at += length;
        }
        ParseElement(input, limits);
        delivered += checker.stanzas;
    }
    EXPECT_GT(delivered, 1000);
}

TEST(ParseElementTest, ParsesOneDocument) {
    std::string error;
    std::unique_ptr<Element> root = ParseElement(
        "<contact_list><contact hash='1' type='m'/><contact hash='2'/></contact_list>", {}, &error);
    ASSERT_NE(root, nullptr) << error;
    EXPECT_EQ(root->ElementsNamed(QName("", "contact")).size(), 2u);

    EXPECT_EQ(ParseElement("<a/><b/>", {}, &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ParseElement("<a>", {}, &error), nullptr);
    EXPECT_EQ(ParseElement("", {}, &error), nullptr);
    ParserLimits small;
    small.max_stanza_bytes = 10;
    EXPECT_EQ(ParseElement("<a>0123456789</a>", small, &error), nullptr);
}

}  // namespace
}  // namespace stack::xml
