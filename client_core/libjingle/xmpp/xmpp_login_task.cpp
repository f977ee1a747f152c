#include "client_core/libjingle/xmpp/xmpp_login_task.h"

#include "client_core/libjingle/xmpp/xmpp_engine_impl.h"
#include "stack/xmpp/xmpp_names.h"

namespace buzz {

using namespace stack::xmpp;
namespace xml = stack::xml;

XmppLoginTaskBase::XmppLoginTaskBase(XmppEngineImpl* engine, const LoginFlow& flow)
    : engine_(engine), flow_(flow) {}

XmppLoginTaskBase::~XmppLoginTaskBase() = default;

void XmppLoginTaskBase::IncomingStanza(const Element* element, bool is_start,
                                       const std::vector<xml::PrefixBinding>* namespaces) {
    element_ = element;
    is_start_ = is_start;
    namespaces_ = namespaces;
    Advance();
    element_ = nullptr;
    namespaces_ = nullptr;
}

void XmppLoginTaskBase::OutgoingStanza(const Element& element) {
    queue_.push_back(element.Clone());
}

const Element* XmppLoginTaskBase::NextStanza() {
    const Element* next = element_;
    element_ = nullptr;
    return next;
}

void XmppLoginTaskBase::Fail(int error) {
    step_ = LoginStep::kDone;
    engine_->SignalError(error, 0);
}

void XmppLoginTaskBase::StartStream() {
    engine_->ResetParser();
    features_.reset();
    const std::string& host =
        engine_->TlsServerHost().empty() ? engine_->GetUser().Domain() : engine_->TlsServerHost();
    std::string header = "<stream:stream to=\"";
    xml::AppendEscaped(header, host, true);
    header += "\"";
    // xml:lang must be a language tag (RFC 6120 4.7.4); without a configured
    // language the attribute is left out rather than filled with a wildcard
    // that strict servers refuse.
    if (!engine_->Language().empty()) {
        header += " xml:lang=\"";
        xml::AppendEscaped(header, engine_->Language(), true);
        header += "\"";
    }
    header += " version=\"1.0\" xmlns:stream=\"";
    header += kNsStream;
    header += "\" xmlns=\"";
    header += kNsClient;
    header += "\">\r\n";
    engine_->WriteText(header);
}

bool XmppLoginTaskBase::CheckStreamStart(const Element* element, bool version_required) {
    // After STARTTLS the server speaks only under TLS: anything before the
    // handshake and the certificate check have succeeded is not the server.
    if (engine_->TlsPending()) {
        Fail(kErrorTls);
        return false;
    }
    if (!is_start_ || element->Name() != qn::kStream) {
        Fail(kErrorVersion);
        return false;
    }
    bool client_ns = false;
    if (namespaces_) {
        for (const xml::PrefixBinding& binding : *namespaces_) {
            if (binding.prefix.empty()) client_ns = binding.ns == kNsClient;
        }
    }
    const std::string* version = element->FindAttr(qn::kAttrVersion);
    bool version_ok = version ? *version == "1.0" : !version_required;
    const std::string& id = element->Attr(qn::kAttrId);
    if (!client_ns || !version_ok || id.empty()) {
        Fail(kErrorVersion);
        return false;
    }
    stream_id_ = id;
    return true;
}

bool XmppLoginTaskBase::SendStartTls() {
    Element starttls(qn::kStartTls, true);
    engine_->WriteStanza(starttls);
    return true;
}

bool XmppLoginTaskBase::HandleProceed(const Element* element) {
    if (element->Name() != qn::kProceed) {
        Fail(kErrorTls);
        return false;
    }
    const std::string& domain = engine_->TlsServerDomain().empty() ? engine_->GetUser().Domain()
                                                                   : engine_->TlsServerDomain();
    if (!engine_->StartTls(domain)) {
        Fail(kErrorTls);
        return false;
    }
    return true;
}

bool XmppLoginTaskBase::CreateMechanism() {
    const Element* mechanisms = features_ ? features_->FirstNamed(qn::kMechanisms) : nullptr;
    if (!mechanisms || !engine_->sasl_handler_) {
        Fail(kErrorAuth);
        return false;
    }
    std::vector<std::string> offered;
    for (const Element* m : mechanisms->ElementsNamed(qn::kMechanism)) {
        offered.push_back(m->BodyText());
    }
    std::string choice =
        engine_->sasl_handler_->ChooseBestSaslMechanism(offered, engine_->IsEncrypted());
    if (choice.empty()) {
        Fail(kErrorAuth);
        return false;
    }
    mechanism_ = engine_->sasl_handler_->CreateSaslMechanism(choice);
    if (!mechanism_) {
        Fail(kErrorAuth);
        return false;
    }
    return true;
}

int XmppLoginTaskBase::HandleSaslAnswer(const Element* element) {
    if (element->Name().Namespace() != kNsSasl) {
        Fail(kErrorAuth);
        return -1;
    }
    if (element->Name() == qn::kChallenge) {
        std::unique_ptr<Element> response =
            mechanism_ ? mechanism_->HandleSaslChallenge(element) : nullptr;
        if (!response) {
            Fail(kErrorAuth);
            return -1;
        }
        engine_->WriteStanza(*response);
        return 0;
    }
    if (element->Name() == qn::kSuccess) {
        if (mechanism_) mechanism_->HandleSaslSuccess(element);
        auth_needed_ = false;
        return 1;
    }
    if (mechanism_) mechanism_->HandleSaslFailure(element);
    Fail(element->FirstNamed(qn::kMissingUsername) ? kErrorMissingUsername : kErrorUnauthorized);
    return -1;
}

void XmppLoginTaskBase::SendIqSet(std::unique_ptr<Element> child) {
    iq_wait_ = engine_->NextId();
    Element iq(qn::kIq);
    iq.SetAttr(qn::kAttrType, "set");
    iq.SetAttr(qn::kAttrId, iq_wait_);
    iq.AddElement(std::move(child));
    engine_->WriteStanza(iq);
}

bool XmppLoginTaskBase::SendBind() {
    if (!features_ || !features_->FirstNamed(qn::kBind)) {
        Fail(kErrorBind);
        return false;
    }
    auto bind = std::make_unique<Element>(qn::kBind, true);
    if (!engine_->GetRequestedResource().empty()) {
        bind->AddElement(qn::kResource)->SetBodyText(engine_->GetRequestedResource());
    }
    SendIqSet(std::move(bind));
    return true;
}

bool XmppLoginTaskBase::IsAwaitedAnswer(const Element* element) const {
    if (element->Name() != qn::kIq || element->Attr(qn::kAttrId) != iq_wait_) return false;
    const std::string& type = element->Attr(qn::kAttrType);
    return type != "get" && type != "set";
}

bool XmppLoginTaskBase::HandleBindResult(const Element* element) {
    const Element* bind = element->FirstElement();
    if (element->Attr(qn::kAttrType) != "result" || !bind || bind->Name() != qn::kBind) {
        Fail(kErrorBind);
        return false;
    }
    full_jid_ = Jid(bind->TextNamed(qn::kJid));
    if (!full_jid_.IsFull()) {
        Fail(kErrorBind);
        return false;
    }
    if (SessionRequired()) SendIqSet(std::make_unique<Element>(qn::kSession, true));
    return true;
}

bool XmppLoginTaskBase::SessionRequired() const {
    const Element* session = features_ ? features_->FirstNamed(qn::kSession) : nullptr;
    return session && !session->FirstNamed(qn::kSessionOptional);
}

int XmppLoginTaskBase::RegistrationError(const Element* answer) {
    const Element* error = answer->FirstNamed(qn::kError);
    return error && error->FirstNamed(qn::kConflict) ? kErrorRegistrationConflict
                                                     : kErrorUnauthorized;
}

void XmppLoginTaskBase::HandleSessionResult() {
    engine_->SignalBound(full_jid_);
    for (const std::unique_ptr<Element>& stanza : queue_) engine_->WriteStanza(*stanza, false);
    queue_.clear();
}

XmppLoginTask::XmppLoginTask(XmppEngineImpl* engine)
    : XmppLoginTaskBase(engine, LoginFlow{
                                    .version_required = true,
                                    .starttls_must_be_offered = false,
                                    .registers_first = false,
                                    .numbers = {kStart, kStreamStart, kFeatures, kStartTls,
                                                kTlsProceed, -1, -1, kAuthStart, kSaslAnswer,
                                                kBindStart, kBindAnswer, kSessionAnswer, kDone},
                                }) {}

XmppRegistrationLoginTask::XmppRegistrationLoginTask(XmppEngineImpl* engine)
    : XmppLoginTaskBase(
          engine, LoginFlow{
                      .version_required = false,
                      .starttls_must_be_offered = true,
                      .registers_first = true,
                      .numbers = {kStart, kStreamStart, kFeatures, kStartTls, kTlsProceed,
                                  kRegistrationStart, kRegistrationAnswer, kAuthStart, kSaslAnswer,
                                  kBindStart, kBindAnswer, kSessionAnswer, kDone},
                  }) {}

void XmppLoginTaskBase::Advance() {
    using enum LoginStep;
    for (;;) {
        const Element* element = nullptr;
        switch (step_) {
            case kStart:
                StartStream();
                step_ = kStreamStart;
                continue;
            case kStreamStart:
                if (!(element = NextStanza())) return;
                if (!CheckStreamStart(element, flow_.version_required)) return;
                step_ = kFeatures;
                continue;
            case kFeatures:
                if (!(element = NextStanza())) return;
                if (element->Name() != qn::kFeatures) return Fail(kErrorVersion);
                features_ = element->Clone();
                if (engine_->GetUseTls() || features_->FirstNamed(qn::kStartTls)) {
                    step_ = kStartTls;
                } else if (!auth_needed_) {
                    step_ = kBindStart;
                } else {
                    step_ = flow_.registers_first ? kRegistrationStart : kAuthStart;
                }
                continue;
            case kStartTls:
                if (flow_.starttls_must_be_offered && !features_->FirstNamed(qn::kStartTls)) {
                    return Fail(kErrorTls);
                }
                SendStartTls();
                step_ = kTlsProceed;
                continue;
            case kTlsProceed:
                if (!(element = NextStanza())) return;
                if (!HandleProceed(element)) return;
                step_ = kStart;
                continue;
            case kRegistrationStart: {
                if (!CreateMechanism()) return;
                std::unique_ptr<Element> query = mechanism_->StartRegistration();
                if (!query) return Fail(kErrorAuth);
                SendIqSet(std::move(query));
                step_ = kRegistrationAnswer;
                continue;
            }
            case kRegistrationAnswer:
                if (!(element = NextStanza())) return;
                if (!IsAwaitedAnswer(element)) continue;
                if (element->Attr(qn::kAttrType) != "result")
                    return Fail(RegistrationError(element));
                step_ = kAuthStart;
                continue;
            case kAuthStart: {
                if (!CreateMechanism()) return;
                std::unique_ptr<Element> auth = mechanism_->StartSaslAuth();
                if (!auth) return Fail(kErrorAuth);
                engine_->WriteStanza(*auth);
                step_ = kSaslAnswer;
                continue;
            }
            case kSaslAnswer: {
                if (!(element = NextStanza())) return;
                int answer = HandleSaslAnswer(element);
                if (answer < 0) return;
                if (answer > 0) step_ = kStart;
                continue;
            }
            case kBindStart:
                if (!SendBind()) return;
                step_ = kBindAnswer;
                continue;
            case kBindAnswer:
                if (!(element = NextStanza())) return;
                if (!IsAwaitedAnswer(element)) continue;
                if (!HandleBindResult(element)) return;
                if (!SessionRequired()) {
                    step_ = kDone;
                    HandleSessionResult();
                    return;
                }
                step_ = kSessionAnswer;
                continue;
            case kSessionAnswer:
                if (!(element = NextStanza())) return;
                if (!IsAwaitedAnswer(element)) continue;
                if (element->Attr(qn::kAttrType) != "result") return Fail(kErrorBind);
                step_ = kDone;
                HandleSessionResult();
                return;
            case kDone:
                return;
        }
    }
}

}  // namespace buzz
