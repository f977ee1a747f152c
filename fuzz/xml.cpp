// The XML parser in document and stream mode. Properties: every element it
// delivers prints as text that parses again to the same element; after the
// stream restarts (STARTTLS, SASL success) nothing more of that piece is
// delivered.
//
// Input: the first byte picks the mode (even: one document; odd: a stream,
// fed in the pieces between 0xFF bytes); the rest is the XML.
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "stack/xml/printer.h"
#include "stack/xml/stanza_parser.h"

namespace {

namespace xml = stack::xml;

const std::string kStreams = "http://etherx.jabber.org/streams";
const std::vector<xml::PrefixBinding> kStreamScope = {{"stream", kStreams}, {"", "jabber:client"}};
const std::string kStreamHeader =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";

// Printing adds namespace declarations, which count as attributes, and
// escapes text: the text printed from a parsed element may need more room.
xml::ParserLimits ReparseLimits() {
    xml::ParserLimits limits;
    limits.max_attributes = 1 << 20;
    limits.max_stanza_bytes = 1 << 26;
    return limits;
}

// Element trees are equal: names, attributes in order, and children, with
// adjacent text runs joined.
bool SameTree(const xml::Element& a, const xml::Element& b) {
    if (!(a.Name() == b.Name())) return false;
    if (a.Attributes().size() != b.Attributes().size()) return false;
    for (size_t i = 0; i < a.Attributes().size(); ++i) {
        const xml::Attribute& x = a.Attributes()[i];
        const xml::Attribute& y = b.Attributes()[i];
        if (!(x.name == y.name) || x.value != y.value) return false;
    }
    std::vector<const xml::Element*> ea = a.Elements(), eb = b.Elements();
    if (ea.size() != eb.size() || a.BodyText() != b.BodyText()) return false;
    for (size_t i = 0; i < ea.size(); ++i)
        if (!SameTree(*ea[i], *eb[i])) return false;
    return true;
}

void CheckDocument(std::string_view text) {
    std::unique_ptr<xml::Element> root = xml::ParseElement(text);
    if (!root) return;
    const std::string printed = root->Str();
    std::string error;
    std::unique_ptr<xml::Element> again = xml::ParseElement(printed, ReparseLimits(), &error);
    FUZZ_CHECK(again != nullptr, "printed document does not parse: " + error + "\n" + printed);
    FUZZ_CHECK(SameTree(*root, *again), "printed document parses to another tree:\n" + printed);
    FUZZ_CHECK(again->Str() == printed, "printing is not stable:\n" + printed);
}

class Collector : public xml::StanzaParserHandler {
  public:
    void OnStreamStart(const xml::Element&, const std::vector<xml::PrefixBinding>&) override {
        FUZZ_CHECK(!reset_in_piece, "a stream started from the piece that restarted it");
    }
    void OnStanza(std::unique_ptr<xml::Element> stanza) override {
        FUZZ_CHECK(!reset_in_piece, "a stanza delivered from the piece that restarted the stream");
        // As after STARTTLS or SASL success: the next piece is a new stream.
        if (parser &&
            (stanza->Name().LocalPart() == "proceed" || stanza->Name().LocalPart() == "success")) {
            parser->Reset();
            reset_in_piece = true;
        }
        stanzas.push_back(std::move(stanza));
    }
    void OnStreamEnd() override {}
    void OnParseError(xml::ParseStatus, const std::string& message) override { error = message; }

    std::vector<std::unique_ptr<xml::Element>> stanzas;
    std::string error;
    // Set to have the collector reset this parser as a login would.
    xml::StanzaParser* parser = nullptr;
    // The parser was reset in the piece being fed: nothing more of it may
    // come (it is not under TLS yet, or not from the new stream).
    bool reset_in_piece = false;
};

void CheckStream(std::string_view data) {
    Collector collector;
    xml::StanzaParser stream(&collector);
    collector.parser = &stream;
    for (std::string_view piece : fuzz::SplitPieces(data)) {
        collector.reset_in_piece = false;
        if (stream.Feed(piece) != xml::kParseOk) break;
    }

    for (const auto& stanza : collector.stanzas) {
        const std::string printed = xml::Print(*stanza, kStreamScope);
        Collector again;
        xml::StanzaParser reparse(&again, ReparseLimits());
        xml::ParseStatus status = reparse.Feed(kStreamHeader + printed);
        FUZZ_CHECK(status == xml::kParseOk && again.stanzas.size() == 1,
                   "printed stanza does not parse in the stream: " + again.error + "\n" + printed);
        FUZZ_CHECK(SameTree(*stanza, *again.stanzas[0]),
                   "printed stanza parses to another tree:\n" + printed);
        FUZZ_CHECK(xml::Print(*again.stanzas[0], kStreamScope) == printed,
                   "printing is not stable:\n" + printed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz::AsText(data + 1, size - 1);
    if (data[0] % 2 == 0)
        CheckDocument(text);
    else
        CheckStream(text);
    return 0;
}
