// Streaming parser for XMPP streams (and single XML documents) on Expat.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stack/xml/element.h"
#include "stack/xml/printer.h"

namespace stack::xml {

// Bounds on what one peer can make us hold: the input comes from the network.
struct ParserLimits {
    // Nesting depth inside a stanza (the stanza itself is depth 1).
    size_t max_depth = 32;
    // Bytes of one stanza from its start tag to its end tag; also bounds the
    // stream header and the bytes between stanzas.
    size_t max_stanza_bytes = 1 << 20;
    // Attributes on one element, namespace declarations included.
    size_t max_attributes = 64;
};

enum ParseStatus {
    kParseOk = 0,
    kParseMalformed = -1,  // not well-formed XML
    kParseTooDeep = -2,    // nesting deeper than max_depth
    kParseTooLarge = -3,   // stanza longer than max_stanza_bytes
    kParseTooManyAttributes = -4,
    kParseRestricted = -5,  // DTD, comment or processing instruction (RFC 6120 11.1)
    kParseEarlyBytes = -6,  // bytes after the element that restarted the stream, in its Feed
};

// What the parser reports. Calls come from inside StanzaParser::Feed. A
// handler may call StanzaParser::Reset from these calls, but must not feed or
// destroy the parser from them.
class StanzaParserHandler {
  public:
    virtual ~StanzaParserHandler() = default;
    // The stream's root start tag (for XMPP `stream:stream`), without
    // children, and the namespace declarations it carries (prefix "" is the
    // default namespace, e.g. xmlns="jabber:client").
    virtual void OnStreamStart(const Element& header,
                               const std::vector<PrefixBinding>& namespaces) = 0;
    // A complete element at depth 1 of the stream.
    virtual void OnStanza(std::unique_ptr<Element> stanza) = 0;
    // The stream's root end tag.
    virtual void OnStreamEnd() = 0;
    // The input is refused; nothing more is reported until Reset.
    virtual void OnParseError(ParseStatus status, const std::string& message) = 0;
};

class ParserCore;

// Parses a stream that arrives in pieces of any size, split at any byte.
// Not thread-safe: one thread feeds it.
class StanzaParser {
  public:
    explicit StanzaParser(StanzaParserHandler* handler, ParserLimits limits = {});
    ~StanzaParser();
    StanzaParser(const StanzaParser&) = delete;
    StanzaParser& operator=(const StanzaParser&) = delete;

    // Parses the bytes; returns kParseOk or the error that stopped the stream
    // (reported once through OnParseError, and returned again by later calls).
    ParseStatus Feed(std::string_view data);

    // Starts a new stream (after STARTTLS or SASL success). Called from a
    // handler call, the rest of that Feed must be empty: the peer speaks
    // first on the new stream only after our next step (the TLS handshake,
    // our new stream header), so bytes that came with the element were sent
    // before it could know that step, and after STARTTLS they are not even
    // under TLS. They are refused unparsed with kParseEarlyBytes (reported
    // through OnParseError on the new stream).
    void Reset();

  private:
    std::unique_ptr<ParserCore> impl_;
};

// Parses one complete XML document and returns its root element, or null
// with the reason in `error` (when given). Same limits and restrictions as
// the stream parser; depth counts from the root.
std::unique_ptr<Element> ParseElement(std::string_view text, const ParserLimits& limits = {},
                                      std::string* error = nullptr);

}  // namespace stack::xml
