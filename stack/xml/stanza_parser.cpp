#include "stack/xml/stanza_parser.h"

#include <expat.h>

#include <algorithm>
#include <vector>

namespace stack::xml {

namespace {

// Expat joins namespace and local name with this byte; a local name can never
// contain it, so the last one splits the pair.
constexpr char kNsSeparator = ' ';

// Expat is fed at most this many bytes at a time, so the size bounds are
// checked before much more than a stanza's worth of input is buffered.
constexpr size_t kSliceBytes = 4096;

QName SplitName(const char* expat_name) {
    std::string_view name(expat_name);
    size_t sep = name.rfind(kNsSeparator);
    if (sep == std::string_view::npos) return QName({}, name);
    return QName(name.substr(0, sep), name.substr(sep + 1));
}

}  // namespace

class ParserCore {
  public:
    // Document mode parses one document and keeps its root instead of
    // delivering depth-1 elements.
    ParserCore(StanzaParserHandler* handler, ParserLimits limits, bool document_mode)
        : handler_(handler), limits_(limits), document_mode_(document_mode) {
        Create();
    }

    ~ParserCore() { XML_ParserFree(parser_); }

    ParseStatus Feed(std::string_view data, bool is_final) {
        if (status_ != kParseOk) return status_;
        while (true) {
            std::string_view slice = data.substr(0, kSliceBytes);
            data.remove_prefix(slice.size());
            bool last = is_final && data.empty();
            XML_Index start = fed_;
            in_parse_ = true;
            XML_Status result =
                XML_Parse(parser_, slice.data(), static_cast<int>(slice.size()), last);
            in_parse_ = false;
            fed_ += static_cast<XML_Index>(slice.size());

            if (reset_requested_) {
                // Nothing of the rest is parsed: see StanzaParser::Reset.
                size_t used = static_cast<size_t>(reset_at_ - start);
                size_t rest = slice.size() - std::min(used, slice.size()) + data.size();
                Recreate();
                if (rest == 0) return kParseOk;
                Fail(kParseEarlyBytes, std::to_string(rest) +
                                           " bytes came with the element that restarts the stream");
                if (handler_) handler_->OnParseError(status_, message_);
                return status_;
            }
            if (status_ == kParseOk && result == XML_STATUS_ERROR) {
                XML_Error code = XML_GetErrorCode(parser_);
                Fail(kParseMalformed, std::string(XML_ErrorString(code)) + " at line " +
                                          std::to_string(XML_GetCurrentLineNumber(parser_)) +
                                          ", column " +
                                          std::to_string(XML_GetCurrentColumnNumber(parser_)));
            }
            if (status_ == kParseOk) {
                XML_Index unit_start = open_.empty() ? mark_ : stanza_start_;
                if (static_cast<size_t>(fed_ - unit_start) > limits_.max_stanza_bytes) {
                    Fail(kParseTooLarge, "stanza larger than " +
                                             std::to_string(limits_.max_stanza_bytes) + " bytes");
                }
            }
            if (status_ != kParseOk) {
                // The handler may reset the parser from here; report this
                // stream's status all the same.
                ParseStatus status = status_;
                if (handler_) handler_->OnParseError(status, message_);
                return status;
            }
            if (data.empty()) return kParseOk;
        }
    }

    void Reset() {
        if (in_parse_) {
            // Expat cannot be reset from its own callbacks: stop it and start the
            // new stream once XML_Parse has returned.
            reset_requested_ = true;
            reset_at_ = EventEnd();
            XML_StopParser(parser_, XML_FALSE);
            return;
        }
        Recreate();
    }

    std::unique_ptr<Element> TakeDocument() { return std::move(document_); }
    const std::string& message() const { return message_; }

  private:
    void Create() {
        parser_ = XML_ParserCreateNS("UTF-8", kNsSeparator);
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &ParserCore::StartThunk, &ParserCore::EndThunk);
        XML_SetCharacterDataHandler(parser_, &ParserCore::TextThunk);
        XML_SetStartNamespaceDeclHandler(parser_, &ParserCore::NamespaceThunk);
        XML_SetStartDoctypeDeclHandler(parser_, &ParserCore::DoctypeThunk);
        XML_SetCommentHandler(parser_, &ParserCore::CommentThunk);
        XML_SetProcessingInstructionHandler(parser_, &ParserCore::PiThunk);
    }

    void Recreate() {
        XML_ParserFree(parser_);
        Create();
        status_ = kParseOk;
        message_.clear();
        reset_requested_ = false;
        fed_ = mark_ = stanza_start_ = reset_at_ = 0;
        root_open_ = false;
        declarations_.clear();
        open_.clear();
        stanza_.reset();
    }

    bool Ignoring() const { return status_ != kParseOk || reset_requested_; }

    XML_Index EventEnd() const {
        return XML_GetCurrentByteIndex(parser_) + XML_GetCurrentByteCount(parser_);
    }

    void Fail(ParseStatus status, std::string message) {
        if (status_ != kParseOk) return;
        status_ = status;
        message_ = std::move(message);
        if (in_parse_) XML_StopParser(parser_, XML_FALSE);
    }

    bool CheckStanzaSize(XML_Index end) {
        if (static_cast<size_t>(end - stanza_start_) <= limits_.max_stanza_bytes) return true;
        Fail(kParseTooLarge,
             "stanza larger than " + std::to_string(limits_.max_stanza_bytes) + " bytes");
        return false;
    }

    std::unique_ptr<Element> MakeElement(const char* name, const char** atts) {
        // Namespace declarations are attributes in the document: they count.
        size_t count = declarations_.size();
        for (const char** a = atts; *a; a += 2) ++count;
        if (count > limits_.max_attributes) {
            Fail(kParseTooManyAttributes, "element with " + std::to_string(count) + " attributes");
            return nullptr;
        }
        QName qname = SplitName(name);
        // An element that declares its own namespace as the default keeps
        // that declaration when printed again.
        bool declares_default =
            std::any_of(declarations_.begin(), declarations_.end(), [&](const PrefixBinding& d) {
                return d.prefix.empty() && !d.ns.empty() && d.ns == qname.Namespace();
            });
        auto element = std::make_unique<Element>(std::move(qname), declares_default);
        for (const char** a = atts; *a; a += 2) element->SetAttr(SplitName(a[0]), a[1]);
        return element;
    }

    void OnStart(const char* name, const char** atts) {
        if (Ignoring()) return;
        if (!document_mode_ && !root_open_) {
            std::unique_ptr<Element> header = MakeElement(name, atts);
            if (!header) return;
            root_open_ = true;
            mark_ = EventEnd();
            std::vector<PrefixBinding> declarations = std::move(declarations_);
            declarations_.clear();
            if (handler_) handler_->OnStreamStart(*header, declarations);
            return;
        }
        if (open_.size() + 1 > limits_.max_depth) {
            Fail(kParseTooDeep, "elements nested deeper than " + std::to_string(limits_.max_depth));
            return;
        }
        if (open_.empty()) stanza_start_ = XML_GetCurrentByteIndex(parser_);
        if (!CheckStanzaSize(EventEnd())) return;
        std::unique_ptr<Element> element = MakeElement(name, atts);
        declarations_.clear();
        if (!element) return;
        if (open_.empty()) {
            stanza_ = std::move(element);
            open_.push_back(stanza_.get());
        } else {
            open_.push_back(open_.back()->AddElement(std::move(element)));
        }
    }

    void OnEnd() {
        if (Ignoring()) return;
        if (open_.empty()) {
            // The stream's root closes.
            root_open_ = false;
            mark_ = EventEnd();
            if (handler_) handler_->OnStreamEnd();
            return;
        }
        open_.pop_back();
        if (!open_.empty()) return;
        XML_Index end = EventEnd();
        if (!CheckStanzaSize(end)) return;
        mark_ = end;
        if (document_mode_) {
            document_ = std::move(stanza_);
        } else if (handler_) {
            handler_->OnStanza(std::move(stanza_));
        } else {
            stanza_.reset();
        }
    }

    void OnText(const char* text, int len) {
        if (Ignoring()) return;
        if (open_.empty()) {
            // Whitespace between stanzas (keep-alives) carries nothing.
            mark_ = EventEnd();
            return;
        }
        if (!CheckStanzaSize(EventEnd())) return;
        open_.back()->AddText(std::string_view(text, static_cast<size_t>(len)));
    }

    void OnNamespaceDecl(const char* prefix, const char* uri) {
        if (Ignoring()) return;
        declarations_.push_back(PrefixBinding{prefix ? prefix : "", uri ? uri : ""});
    }

    void Restricted(const char* what) {
        if (Ignoring()) return;
        Fail(kParseRestricted, std::string(what) + " not allowed");
    }

    static void StartThunk(void* self, const XML_Char* name, const XML_Char** atts) {
        static_cast<ParserCore*>(self)->OnStart(name, atts);
    }
    static void NamespaceThunk(void* self, const XML_Char* prefix, const XML_Char* uri) {
        static_cast<ParserCore*>(self)->OnNamespaceDecl(prefix, uri);
    }
    static void EndThunk(void* self, const XML_Char*) { static_cast<ParserCore*>(self)->OnEnd(); }
    static void TextThunk(void* self, const XML_Char* text, int len) {
        static_cast<ParserCore*>(self)->OnText(text, len);
    }
    static void DoctypeThunk(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<ParserCore*>(self)->Restricted("document type declaration");
    }
    static void CommentThunk(void* self, const XML_Char*) {
        static_cast<ParserCore*>(self)->Restricted("comment");
    }
    static void PiThunk(void* self, const XML_Char*, const XML_Char*) {
        static_cast<ParserCore*>(self)->Restricted("processing instruction");
    }

    StanzaParserHandler* handler_;
    ParserLimits limits_;
    bool document_mode_;
    XML_Parser parser_ = nullptr;

    ParseStatus status_ = kParseOk;
    std::string message_;
    bool in_parse_ = false;
    bool reset_requested_ = false;
    XML_Index reset_at_ = 0;

    // Byte accounting, as offsets into the current stream: bytes given to
    // Expat, the end of the last event outside a stanza, the current stanza's
    // start.
    XML_Index fed_ = 0;
    XML_Index mark_ = 0;
    XML_Index stanza_start_ = 0;

    bool root_open_ = false;
    // Namespace declarations of the element whose start tag is being read.
    std::vector<PrefixBinding> declarations_;
    std::unique_ptr<Element> stanza_;
    std::vector<Element*> open_;
    std::unique_ptr<Element> document_;
};

StanzaParser::StanzaParser(StanzaParserHandler* handler, ParserLimits limits)
    : impl_(std::make_unique<ParserCore>(handler, limits, false)) {}

StanzaParser::~StanzaParser() = default;

ParseStatus StanzaParser::Feed(std::string_view data) { return impl_->Feed(data, false); }

void StanzaParser::Reset() { impl_->Reset(); }

std::unique_ptr<Element> ParseElement(std::string_view text, const ParserLimits& limits,
                                      std::string* error) {
    if (text.size() > limits.max_stanza_bytes) {
        if (error)
            *error = "document larger than " + std::to_string(limits.max_stanza_bytes) + " bytes";
        return nullptr;
    }
    ParserCore impl(nullptr, limits, true);
    ParseStatus status = impl.Feed(text, true);
    std::unique_ptr<Element> root = impl.TakeDocument();
    if (status != kParseOk || !root) {
        if (error) *error = status != kParseOk ? impl.message() : "no root element";
        return nullptr;
    }
    return root;
}

}  // namespace stack::xml
