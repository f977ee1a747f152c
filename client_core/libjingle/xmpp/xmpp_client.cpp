#include "client_core/libjingle/xmpp/xmpp_client.h"

namespace buzz {

XmppClient::XmppClient(stack::loop::TaskParent* parent) : Client(parent) {}

XmppClient::~XmppClient() = default;

int XmppClient::Connect(const XmppClientSettings& settings, const std::string& language,
                        std::unique_ptr<stack::xmpp::ClientSocket> socket) {
    int status = Client::Connect(settings, language, std::move(socket));
    if (status != stack::xmpp::kReturnOk) return status;
    login_with_registration_ = settings.login_with_registration;
    return status;
}

std::unique_ptr<stack::xmpp::StreamEngine> XmppClient::CreateEngine() {
    return std::make_unique<XmppEngineImpl>();
}

void XmppClient::ConnectEngine() {
    XmppEngineImpl* impl = engine();
    impl->SetSaslHandler(std::make_unique<PlainSaslHandler>(impl->GetUser(), settings().password,
                                                            settings().allow_plain));
    if (login_with_registration_) {
        impl->ConnectWithRegistration();
    } else {
        impl->Connect();
    }
}

}  // namespace buzz
