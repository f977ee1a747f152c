#include "client_app/desktop/ui/pages/version_checker.h"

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
                    "vemba_qt::read_version_document", XML_ErrorString(XML_GetErrorCode(parser.get())),
                    static_cast<unsigned long>(XML_GetCurrentLineNumber(parser.get())));
        return {};
    }
    reader.document.parsed = true;
    return reader.document;
}

}  // namespace vemba_qt

VersionChecker::VersionChecker(QObject* parent) : QObject(parent) {
    connect(&manager_, &QNetworkAccessManager::finished, this, &VersionChecker::handle_finished);
}

VersionChecker::~VersionChecker() {
    if (reply_ != nullptr) {
        aborted_ = true;
        reply_->abort();
    }
}

void VersionChecker::download(const QUrl& url) {
    aborted_ = false;
    reply_ = manager_.get(QNetworkRequest(url));
}

void VersionChecker::abort() {
    aborted_ = true;
    if (reply_ != nullptr) reply_->abort();
}

void VersionChecker::handle_finished(QNetworkReply* reply) {
    reply->deleteLater();
    // The answer to an earlier request than the latest one is of no use.
    if (reply != reply_) {
        ZK_LOG_DEBUG(win_ui, "%s : return for a replaced request", "VersionChecker::handle_finished");
        return;
    }
    reply_ = nullptr;
    if (aborted_) {
        ZK_LOG_DEBUG(win_ui, "%s : return for abort", "VersionChecker::handle_finished");
        return;
    }
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError) {
        const std::string body = reply->read(kMaxDocumentBytes).toStdString();
        const std::string shown = body.substr(0, body.find('\0'));
        ZK_LOG_DEBUG(win_ui, "%s %s", "VersionChecker::handle_finished", shown.c_str());
        emit download_finished(body);
    } else if (error == QNetworkReply::OperationCanceledError) {
        ZK_LOG_DEBUG(win_ui, "%s: for OperationCancelError", "VersionChecker::handle_finished");
    } else {
        ZK_LOG_DEBUG(win_ui, "%s: for error case", "VersionChecker::handle_finished");
        emit download_error(static_cast<int>(error));
    }
}
