#include "client_app/desktop/ui/pages/version_document.h"

#include <expat.h>

#include <memory>

#include "client_base/log/vemba_log.h"

namespace vemba_qt {

namespace {

struct VersionReader {
    std::string current_element;
    VersionDocument document;
};

void XMLCALL version_xml_start_element(void* data, const XML_Char* name, const XML_Char**) {
    auto* reader = static_cast<VersionReader*>(data);
    reader->current_element = name;
    if (reader->current_element == "version") reader->document.version.clear();
    if (reader->current_element == "url") reader->document.url.clear();
}

void XMLCALL version_xml_end_element(void* data, const XML_Char*) {
    static_cast<VersionReader*>(data)->current_element.clear();
}

// Expat hands the text over in pieces (an entity ends a piece): all of an
// element's pieces make its text.
void XMLCALL version_xml_character_data(void* data, const XML_Char* text, int length) {
    auto* reader = static_cast<VersionReader*>(data);
    if (reader->current_element == "version")
        reader->document.version.append(text, static_cast<size_t>(length));
    else if (reader->current_element == "url")
        reader->document.url.append(text, static_cast<size_t>(length));
}

}  // namespace

VersionDocument read_version_document(const std::string& body) {
    const std::string text = body.substr(0, body.find('\0'));
    VersionReader reader;
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                        &XML_ParserFree);
    if (!parser) return {};
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), version_xml_start_element, version_xml_end_element);
    XML_SetCharacterDataHandler(parser.get(), version_xml_character_data);
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
        ZK_LOG_WARN(win_ui, "%s: the version document does not parse: %s at line %lu",
                    "vemba_qt::read_version_document",
                    XML_ErrorString(XML_GetErrorCode(parser.get())),
                    static_cast<unsigned long>(XML_GetCurrentLineNumber(parser.get())));
        return {};
    }
    reader.document.parsed = true;
    return reader.document;
}

}  // namespace vemba_qt
