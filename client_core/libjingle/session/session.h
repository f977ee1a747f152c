// One call-signalling conversation with one peer device: checks every
// incoming session message against its state, builds its own messages and
// reports state changes and errors by signals. Lives on the session manager's
// signalling thread; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client_core/libjingle/session/p2p_transport.h"
#include "client_core/libjingle/session/session_client.h"
#include "stack/loop/handler.h"
#include "stack/loop/signal.h"
#include "stack/xml/element.h"

namespace cricket {

class SessionManager;

class Session : public stack::loop::Handler, public stack::loop::SlotOwner {
  public:
    enum State {
        STATE_INIT = 0,
        STATE_SENTINITIATE,
        STATE_RECEIVEDINITIATE,
        STATE_SENTACCEPT,
        STATE_RECEIVEDACCEPT,
        STATE_SENTMODIFY,
        STATE_RECEIVEDMODIFY,
        STATE_SENTREJECT,
        STATE_RECEIVEDREJECT,
        STATE_SENTREDIRECT,
        STATE_SENTTERMINATE,
        STATE_RECEIVEDTERMINATE,
        STATE_INPROGRESS,
        STATE_DEINIT,
    };
    enum Error {
        ERROR_NONE = 0,
        ERROR_RESPONSE = 2,  // a message we sent was answered with an error or not at all
    };
    // Items posted to the signalling thread.
    enum Message : uint32_t { MSG_ERROR = 2, MSG_STATE = 3 };

    Session(SessionManager* manager, const std::string& name, const SessionID& id,
            const std::string& call_id, const std::string& account_id,
            const std::string& session_type, SessionClient* client);
    ~Session() override;

    stack::loop::Signal<Session*, State> SignalState;
    stack::loop::Signal<Session*, const std::string&> SignalReceivedTerminateReason;
    stack::loop::Signal<Session*, Error> SignalError;
    stack::loop::Signal<const std::string&> SignalFailedMessage;
    // Copies of the children of a received info message.
    stack::loop::Signal<Session*, const XmlElements&> SignalInfoMessage;
    stack::loop::Signal<Session*> SignalRequestSignaling;
    // The stanza is deleted once the signal returns.
    stack::loop::Signal<Session*, const stack::xml::Element*> SignalOutgoingMessage;
    // (session, offending stanza, condition, error type, text, extra element or null)
    stack::loop::Signal<Session*, const stack::xml::Element*, const stack::xml::QName&,
                        const std::string&, const std::string&, const stack::xml::Element*>
        SignalErrorMessage;

    // Sending. Each returns true when the message was sent. The extra
    // elements of Initiate and Accept are taken over; null sends the local
    // transport element instead.
    bool Initiate(const std::string& to, std::unique_ptr<XmlElements> extra,
                  std::unique_ptr<SessionDescription> description);
    bool Accept(std::unique_ptr<SessionDescription> description,
                std::unique_ptr<XmlElements> extra);
    bool Modify(std::unique_ptr<stack::xml::Element> element);
    bool AcceptModify(std::unique_ptr<stack::xml::Element> element);
    bool Reject();
    bool Redirect(const std::string& target);
    bool Terminate(bool accepted_elsewhere, XmlElements extra);
    bool SendInfoMessage(XmlElements elements);

    // Called by the session manager.
    void OnIncomingMessage(const stack::xml::Element* stanza);
    void OnFailedSend(const stack::xml::Element* sent, const stack::xml::Element* error);

    SessionManager* session_manager() const { return manager_; }
    const std::string& name() const { return name_; }
    const std::string& remote_name() const { return remote_name_; }
    bool initiator() const { return initiator_; }
    const SessionID& id() const { return id_; }
    const std::string& call_id() const { return call_id_; }
    const std::string& account_id() const { return account_id_; }
    const std::string& session_type() const { return session_type_; }
    SessionClient* client() const { return client_; }
    const SessionDescription* local_description() const { return local_description_.get(); }
    const SessionDescription* remote_description() const { return remote_description_.get(); }
    State state() const { return state_; }
    Error error() const { return error_; }
    P2PTransportCandidates& local_candidates() { return local_candidates_; }
    const P2PTransportCandidates& remote_candidates() const { return remote_candidates_; }
    const P2PExtendedConfig& extended_config() const { return extended_config_; }
    // Absent until a terminate with a marker arrives; then whether the call
    // was accepted on another device.
    std::optional<bool> terminate_accepted() const;

    void onItem(stack::loop::Item& item) override;

  private:
    void SetState(State state);
    void SetError(Error error);
    bool SendMessage(std::string_view type, XmlElements children);
    XmlElements DescriptionAndExtras(std::unique_ptr<XmlElements> extra);
    void SendAcknowledge(const stack::xml::Element* stanza);
    void SendError(const stack::xml::Element* stanza, const stack::xml::QName& condition,
                   const std::string& type, const std::string& text);

    bool CheckState(const stack::xml::Element* stanza, State required);
    bool ReadRemoteDescription(const stack::xml::Element* stanza,
                               const stack::xml::Element* session);
    const stack::xml::Element* RequireChild(const stack::xml::Element* stanza,
                                            const stack::xml::Element* parent,
                                            const stack::xml::QName& name);
    const std::string* RequireAttr(const stack::xml::Element* stanza,
                                   const stack::xml::Element* element,
                                   const stack::xml::QName& name);

    bool OnInitiate(const stack::xml::Element* stanza, const stack::xml::Element* session);
    bool OnAccept(const stack::xml::Element* stanza, const stack::xml::Element* session);
    bool OnRedirect(const stack::xml::Element* stanza, const stack::xml::Element* session);
    bool OnTerminate(const stack::xml::Element* session);
    bool OnModify(const stack::xml::Element* stanza, const stack::xml::Element* session);

    SessionManager* manager_;
    std::string name_;
    std::string remote_name_;
    bool initiator_ = false;
    SessionID id_;
    std::string call_id_;
    std::string account_id_;
    std::string session_type_;
    SessionClient* client_;
    std::unique_ptr<SessionDescription> local_description_;
    std::unique_ptr<SessionDescription> remote_description_;
    State state_ = STATE_INIT;
    Error error_ = ERROR_NONE;
    P2PTransportCandidates local_candidates_;
    P2PTransportCandidates remote_candidates_;
    P2PExtendedConfig extended_config_;
    bool terminate_marker_present_ = false;
    bool terminate_marker_value_ = false;
};

}  // namespace cricket
