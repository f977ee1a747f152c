// The system's XMPP engine: the stream engine with the plain and the
// registration login, selected by Connect or ConnectWithRegistration.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client_core/libjingle/xmpp/sasl_mechanism.h"
#include "client_core/libjingle/xmpp/xmpp_login_task.h"
#include "stack/xmpp/stream_engine.h"

namespace buzz {

using XmppEngine = stack::xmpp::StreamEngine;

class XmppEngineImpl : public stack::xmpp::StreamEngine {
  public:
    XmppEngineImpl();
    ~XmppEngineImpl() override;

    // Takes the handler; only before the login starts.
    int SetSaslHandler(std::unique_ptr<SaslHandler> handler);

    // Starts the plain login (kReturnBadState unless in kStateStart).
    int Connect() override;
    // Starts the login that registers the account first.
    int ConnectWithRegistration();

  protected:
    bool LoginStreamStart(const Element& header,
                          const std::vector<stack::xml::PrefixBinding>& namespaces) override;
    bool LoginStanza(const Element& stanza) override;
    bool QueueForLogin(const Element& stanza) override;
    bool RawRefused() const override;
    // Every stanza sent and received is logged at INFO on "jingle".
    bool StanzaLogEnabled() const override;
    void LogStanzaLine(bool sent, const std::string& line) const override;

  private:
    friend class XmppLoginTaskBase;

    XmppLoginTaskBase* SelectedTask() const;
    // Drops the selected task when it is done.
    void ReapSelectedTask();
    int StartLogin(int selector);

    std::unique_ptr<XmppLoginTask> login_task_;
    std::unique_ptr<XmppRegistrationLoginTask> registration_task_;
    int login_selector_ = 1;  // 1: the plain login, 0: the registration login
    std::unique_ptr<SaslHandler> sasl_handler_;
    // Stanzas sent before the login started; they join the selected login's queue.
    std::vector<std::unique_ptr<Element>> early_queue_;
};

// The text of an engine error code (0 to 12), as the connection manager
// reports it; for code 2 the stream error element's XML follows when given.
std::string EngineErrorText(int code, const Element* stream_error = nullptr);

}  // namespace buzz
