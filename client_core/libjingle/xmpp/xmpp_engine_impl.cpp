#include "client_core/libjingle/xmpp/xmpp_engine_impl.h"

#include "client_base/log/vemba_log.h"

namespace buzz {

using namespace stack::xmpp;

XmppEngineImpl::XmppEngineImpl()
    : login_task_(std::make_unique<XmppLoginTask>(this)),
      registration_task_(std::make_unique<XmppRegistrationLoginTask>(this)) {}

XmppEngineImpl::~XmppEngineImpl() = default;

int XmppEngineImpl::SetSaslHandler(std::unique_ptr<SaslHandler> handler) {
    if (GetState() != kStateStart) return kReturnBadState;
    sasl_handler_ = std::move(handler);
    return kReturnOk;
}

bool XmppEngineImpl::StanzaLogEnabled() const {
    return zindrok::log::isEnabled(zindrok::log::kInfo, zindrok::log::mod::jingle);
}

void XmppEngineImpl::LogStanzaLine(bool sent, const std::string& line) const {
    zindrok::log::log(
        zindrok::log::kInfo, zindrok::log::mod::jingle, line.c_str(),
        sent ? "buzz::XmppEngineImpl::SendStanza" : "buzz::XmppEngineImpl::IncomingStanza",
        __FILE__, __LINE__);
}

XmppLoginTaskBase* XmppEngineImpl::SelectedTask() const {
    if (login_selector_ == 1) return login_task_.get();
    if (login_selector_ == 0) return registration_task_.get();
    return nullptr;
}

void XmppEngineImpl::ReapSelectedTask() {
    if (login_selector_ == 1 && login_task_ && login_task_->IsDone()) login_task_.reset();
    if (login_selector_ == 0 && registration_task_ && registration_task_->IsDone()) {
        registration_task_.reset();
    }
}

int XmppEngineImpl::StartLogin(int selector) {
    Scope scope(this);
    if (GetState() != kStateStart) return kReturnBadState;
    SetState(kStateOpening);
    login_selector_ = selector;
    if (XmppLoginTaskBase* task = SelectedTask()) {
        for (const std::unique_ptr<Element>& stanza : early_queue_) task->OutgoingStanza(*stanza);
        early_queue_.clear();
        task->IncomingStanza(nullptr, false);
        ReapSelectedTask();
    }
    return kReturnOk;
}

int XmppEngineImpl::Connect() { return StartLogin(1); }

int XmppEngineImpl::ConnectWithRegistration() { return StartLogin(0); }

bool XmppEngineImpl::LoginStreamStart(const Element& header,
                                      const std::vector<stack::xml::PrefixBinding>& namespaces) {
    XmppLoginTaskBase* task = SelectedTask();
    if (!task) return false;
    task->IncomingStanza(&header, true, &namespaces);
    ReapSelectedTask();
    return true;
}

bool XmppEngineImpl::LoginStanza(const Element& stanza) {
    XmppLoginTaskBase* task = SelectedTask();
    if (!task) return false;
    task->IncomingStanza(&stanza, false);
    ReapSelectedTask();
    return true;
}

bool XmppEngineImpl::QueueForLogin(const Element& stanza) {
    if (GetState() == kStateStart) {
        early_queue_.push_back(stanza.Clone());
        return true;
    }
    XmppLoginTaskBase* task = SelectedTask();
    if (!task) return false;
    task->OutgoingStanza(stanza);
    return true;
}

bool XmppEngineImpl::RawRefused() const {
    // Raw text must not overtake the login, whichever login runs.
    return SelectedTask() != nullptr;
}

std::string EngineErrorText(int code, const Element* stream_error) {
    switch (code) {
        case kErrorNone:
            return "No error";
        case kErrorXml:
            return "Malformed XML or encoding error";
        case kErrorStream: {
            std::string text = "XMPP stream error: ";
            if (stream_error) text += XmppEngine::LogText(*stream_error);
            return text;
        }
        case kErrorVersion:
            return "XMPP version error";
        case kErrorUnauthorized:
            return kRejectedCredentialsText;
        case kErrorTls:
            return "TLS could not be negotiated";
        case kErrorAuth:
            return "Authentication could not be negotiated";
        case kErrorBind:
            return "Resource or session binding could not be negotiated";
        case kErrorConnectionClosed:
            return "Connection closed by output handler";
        case kErrorDocumentClosed:
            return "Closed by </stream:stream>";
        case kErrorSocket:
            return "Socket error";
        case kErrorTimeout:
            return "Some sort of timeout";
        case kErrorMissingUsername:
            return "User has an account but no nickname";
        case kErrorRegistrationConflict:
            return "User name is already registered";
        default:
            return "Unknown error";
    }
}

}  // namespace buzz
