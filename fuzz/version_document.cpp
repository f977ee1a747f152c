// The update server's version document. Properties:
//   - a document made of any version and address text (escaped as XML
//     escapes it) reads back exactly those texts, whatever pieces the XML
//     parser hands them over in;
//   - a body that does not parse offers nothing, and what follows a NUL byte
//     changes nothing.
//
// Input: pieces split at 0xFF: a version text, an address text, then a body
// read as it is.
#include "client_app/desktop/ui/pages/version_document.h"

#include <string>

#include "fuzz/fuzz_support.h"

namespace {

using vemba_qt::read_version_document;
using vemba_qt::VersionDocument;

// The text as XML character data; false for text XML cannot carry as it is
// (controls, CR, which a parser turns into LF, and bytes that are not UTF-8).
bool Escape(const std::string& text, std::string* escaped) {
    escaped->clear();
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x20 && lead != '\t' && lead != '\n') return false;
        const size_t length = lead < 0x80       ? 1
                              : lead >> 5 == 6  ? 2
                              : lead >> 4 == 14 ? 3
                              : lead >> 3 == 30 ? 4
                                                : 0;
        if (length == 0 || at + length > text.size() || (length == 2 && lead < 0xC2)) return false;
        for (size_t i = 1; i < length; ++i)
            if (static_cast<unsigned char>(text[at + i]) >> 6 != 2) return false;
        if (length > 1) {
            // Surrogates, overlong forms and values past U+10FFFF are no characters.
            const auto second = static_cast<unsigned char>(text[at + 1]);
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
                (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90) || lead > 0xF4)
                return false;
            if (lead == 0xEF && second == 0xBF && static_cast<unsigned char>(text[at + 2]) >= 0xBE)
                return false;  // U+FFFE and U+FFFF
        }
        const char c = text[at];
        if (c == '&') {
            *escaped += "&amp;";
        } else if (c == '<') {
            *escaped += "&lt;";
        } else if (c == '>') {
            *escaped += "&gt;";
        } else {
            escaped->append(text, at, length);
        }
        at += length;
    }
    return true;
}

void CheckRoundTrip(const std::string& version, const std::string& url) {
    std::string escaped_version, escaped_url;
    if (!Escape(version, &escaped_version) || !Escape(url, &escaped_url)) return;
    const VersionDocument document = read_version_document(
        "<?xml version='1.0' encoding='UTF-8'?>\n<vemba><update><version>" + escaped_version +
        "</version><url>" + escaped_url + "</url></update></vemba>");
    FUZZ_CHECK(document.parsed, "a document made of texts does not parse");
    FUZZ_CHECK(document.version == version,
               "version \"" + version + "\" read as \"" + document.version + "\"");
    FUZZ_CHECK(document.url == url, "address \"" + url + "\" read as \"" + document.url + "\"");
}

void CheckBody(const std::string& body) {
    const VersionDocument document = read_version_document(body);
    if (!document.parsed)
        FUZZ_CHECK(document.version.empty() && document.url.empty(),
                   "a document that does not parse offers something");
    const VersionDocument cut = read_version_document(body + std::string(1, '\0') + "<x>");
    FUZZ_CHECK(
        cut.parsed == document.parsed && cut.version == document.version && cut.url == document.url,
        "bytes after a NUL changed the reading");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto pieces = fuzz::SplitPieces(fuzz::AsText(data, size));
    auto piece = [&](size_t i) {
        return i < pieces.size() ? std::string(pieces[i]) : std::string();
    };
    CheckRoundTrip(piece(0), piece(1));
    for (size_t i = 2; i < pieces.size(); ++i) CheckBody(piece(i));
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    return 0;
}
