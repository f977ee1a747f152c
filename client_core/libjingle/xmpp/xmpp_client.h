// The system's XMPP client: the stack client with this system's engine, the
// PLAIN SASL handler and the choice between the plain and the registration
// login.
#pragma once

#include <memory>
#include <string>

#include "client_core/libjingle/xmpp/xmpp_engine_impl.h"
#include "stack/xmpp/client.h"

namespace buzz {

struct XmppClientSettings : stack::xmpp::ClientSettings {
    // Register the account in band before the first login (device not
    // provisioned yet).
    bool login_with_registration = false;
};

class XmppClient : public stack::xmpp::Client {
  public:
    explicit XmppClient(stack::loop::TaskParent* parent);
    ~XmppClient() override;

    int Connect(const XmppClientSettings& settings, const std::string& language,
                std::unique_ptr<stack::xmpp::ClientSocket> socket);

    XmppEngineImpl* engine() const { return static_cast<XmppEngineImpl*>(Client::engine()); }

  protected:
    std::unique_ptr<stack::xmpp::StreamEngine> CreateEngine() override;
    // The socket is connected: start the login the settings ask for.
    void ConnectEngine() override;

  private:
    bool login_with_registration_ = false;
};

}  // namespace buzz
