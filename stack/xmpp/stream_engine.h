// The XMPP stream engine: one client-to-server stream (RFC 6120). It parses
// the inbound bytes into stanzas, hands them to the login while one runs and
// to the registered handlers afterwards, tracks IQ requests, answers
// unhandled requests with a stanza error and serialises outgoing stanzas into
// an output buffer that its output handler writes to the connection.
//
// The login itself (STARTTLS, SASL, registration, bind, session) is the
// derived class's: it implements Connect and the two login hooks.
//
// Single-threaded: an engine is used on one thread (its client's). Handlers
// are called from inside the engine's operations; they may call the engine
// again.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stack/xml/element.h"
#include "stack/xml/printer.h"
#include "stack/xml/stanza_parser.h"
#include "stack/xmpp/jid.h"

namespace stack::xmpp {

enum EngineState {
    kStateNone = 0,
    kStateStart = 1,    // constructed, not connected yet
    kStateOpening = 2,  // login running
    kStateOpen = 3,     // session bound
    kStateClosed = 4,
};

// The engine's error code; the subcode beside it is the socket's error for
// kErrorSocket and 0 otherwise.
enum EngineError {
    kErrorNone = 0,
    kErrorXml = 1,           // malformed XML, or a stream start without a login
    kErrorStream = 2,        // stream error element received
    kErrorVersion = 3,       // stream start or features not as expected
    kErrorUnauthorized = 4,  // credentials rejected, or registration refused
    kErrorTls = 5,           // TLS negotiation failed
    kErrorAuth = 6,          // no usable SASL mechanism
    kErrorBind = 7,          // resource binding or session set-up failed
    kErrorConnectionClosed = 8,
    kErrorDocumentClosed = 9,  // the server closed the stream
    kErrorSocket = 10,
    kErrorTimeout = 11,  // set by the owner, never by the engine
    kErrorMissingUsername = 12,
    kErrorRegistrationConflict = 13,  // in-band registration: the user name is taken
};

// The close text of kErrorUnauthorized, which the state machine also reads
// back from the connection's state message.
inline constexpr const char* kRejectedCredentialsText =
    "User is not authorized (rejected credentials)";

enum ReturnStatus {
    kReturnOk = 0,
    kReturnBadArgument = 1,
    kReturnBadState = 2,
};

// Stanza handler levels, tried in this order after the IQ responses.
enum HandlerLevel {
    kLevelNone = 0,
    kLevelPeek = 1,    // sees every stanza, never takes one
    kLevelSingle = 2,  // one request's answer
    kLevelSender = 3,
    kLevelType = 4,  // long-lived handlers of a kind of stanza
    kLevelAll = 5,
    kLevelCount = 6,
};

// Stanza error conditions (RFC 6120 8.3.3, in alphabetical order).
enum StanzaErrorCondition {
    kStanzaErrorBadRequest = 0,
    kStanzaErrorConflict,
    kStanzaErrorFeatureNotImplemented,
    kStanzaErrorForbidden,
    kStanzaErrorGone,
    kStanzaErrorInternalServerError,
    kStanzaErrorItemNotFound,
    kStanzaErrorJidMalformed,
    kStanzaErrorNotAcceptable,
    kStanzaErrorNotAllowed,
    kStanzaErrorNotAuthorized,
    kStanzaErrorPaymentRequired,
    kStanzaErrorRecipientUnavailable,
    kStanzaErrorRedirect,
    kStanzaErrorRegistrationRequired,
    kStanzaErrorRemoteServerNotFound,
    kStanzaErrorRemoteServerTimeout,
    kStanzaErrorResourceConstraint,
    kStanzaErrorServiceUnavailable,
    kStanzaErrorSubscriptionRequired,
    kStanzaErrorUndefinedCondition,
    kStanzaErrorUnexpectedRequest,
    kStanzaErrorCount,
};

// Takes stanzas. Returns true when it took the stanza (no later handler sees
// it). The stanza is lent for the call; copy what is kept.
class StanzaHandler {
  public:
    virtual bool HandleStanza(const xml::Element* stanza) = 0;

  protected:
    ~StanzaHandler() = default;
};

// Gets the answer (type "result" or "error") to an IQ sent with SendIq.
class IqHandler {
  public:
    virtual void IqResponse(const std::string& id, const xml::Element* stanza) = 0;

  protected:
    ~IqHandler() = default;
};

// The connection under the engine.
class OutputHandler {
  public:
    virtual void WriteOutput(const char* bytes, size_t length) = 0;
    // The same output as the logs may show it: secrets masked (see LogText). Told after each
    // WriteOutput.
    virtual void LogOutput(const std::string& masked) { (void)masked; }
    // Start TLS on the connection; `domain` is the name the certificate must
    // carry. False when TLS could not start.
    virtual bool StartTls(const std::string& domain) = 0;
    virtual void CloseConnection() = 0;

  protected:
    ~OutputHandler() = default;
};

// Told of every change of the engine's state, after the operation that made it.
class SessionHandler {
  public:
    virtual void OnStateChange(int state) = 0;

  protected:
    ~SessionHandler() = default;
};

class StreamEngine : private xml::StanzaParserHandler {
  public:
    StreamEngine();
    ~StreamEngine() override;
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    // Configuration: only in kStateStart, else kReturnBadState.
    int SetOutputHandler(OutputHandler* handler);
    int SetSessionHandler(SessionHandler* handler);
    int SetUser(const Jid& user);
    int SetUseTls(bool use_tls);
    // `host` is written as the stream's "to"; `domain` is the name the
    // server's certificate is checked against. Empty: the user's domain.
    int SetTlsServer(const std::string& host, const std::string& domain);
    int SetRequestedResource(const std::string& resource);
    int SetLanguage(const std::string& language);

    const Jid& GetUser() const { return user_; }
    bool GetUseTls() const { return tls_needed_; }
    const std::string& GetRequestedResource() const { return requested_resource_; }

    // Starts the login (derived class).
    virtual int Connect() = 0;
    // Bytes from the connection; only while opening or open.
    int HandleInput(const char* bytes, size_t length);
    // The connection closed. Ignored when already closed. A subcode of 0
    // means an orderly close (kErrorConnectionClosed); otherwise the engine
    // keeps `error` and `subcode`.
    int ConnectionClosed(int subcode, int error);
    // Writes the stream's end tag when open and closes. Always kReturnOk.
    int Disconnect();

    // The owner's word that the TLS handshake the engine asked for has
    // completed and the server's certificate was accepted: only now is the
    // stream encrypted.
    void TlsEstablished();
    // The owner ends the stream with `error` (kErrorTimeout when its
    // deadline passed), as the engine ends it on its own errors.
    int Abort(int error);

    int GetState() const { return state_; }
    bool IsEncrypted() const { return encrypted_; }
    // TLS was started and its handshake has not completed.
    bool TlsPending() const { return tls_pending_; }
    // The error code; the subcode is written to `subcode` when given.
    int GetError(int* subcode) const;
    // A copy of the stream error element received, or null.
    const xml::Element* GetStreamError() const { return stream_error_.get(); }
    // The bound full JID (empty before the session is open).
    const Jid& FullJid() const { return bound_jid_; }
    // The next stanza id: a counter from 0 as decimal text.
    std::string NextId();

    int AddStanzaHandler(StanzaHandler* handler, int level);
    // Removes the handler from every level: kReturnOk when it was there,
    // else kReturnBadArgument.
    int RemoveStanzaHandler(StanzaHandler* handler);

    // Serialises the stanza. While a login runs the derived class may hold it
    // back (it sends it once the session is open).
    int SendStanza(const xml::Element* stanza);
    int SendRaw(std::string_view text);
    // Sends an IQ of type "get" or "set" with an id and routes its answer to
    // `handler` (removed after the answer). The id is the cookie for
    // RemoveIqHandler.
    int SendIq(const xml::Element* iq, IqHandler* handler);
    // Forgets the pending answers of that id (kReturnBadArgument when none).
    int RemoveIqHandler(const std::string& id);
    // Answers `original` with an error of that condition and an optional text.
    int SendStanzaError(const xml::Element* original, int condition, const std::string& text);

    // The namespaces a printed stanza is read in: "stream" for the streams
    // namespace, "jabber:client" as the default namespace.
    static const std::vector<xml::PrefixBinding>& StreamPrefixes();
    // The stanza as the logs show it: XML text with SASL bodies, registration
    // passwords and the calling service's secret attributes (relay
    // credential, SMS validation code) replaced by "****".
    static std::string LogText(const xml::Element& stanza);

  protected:
    // Hooks of the login. LoginStreamStart gets each stream start (false: no
    // login selected, which is an XML error); LoginStanza gets the stanzas
    // while it returns true (false: no login runs). QueueForLogin holds back
    // an application stanza while the login runs (false: not held).
    virtual bool LoginStreamStart(const xml::Element& header,
                                  const std::vector<xml::PrefixBinding>& namespaces) = 0;
    virtual bool LoginStanza(const xml::Element& stanza) = 0;
    virtual bool QueueForLogin(const xml::Element& stanza) = 0;
    virtual bool RawRefused() const { return false; }

    // Services for the login.
    void SetState(int state) { state_ = state; }
    // Closes the engine with the error (no-op when closed already).
    void SignalError(int error, int subcode);
    // The next bytes start a new stream (after STARTTLS and SASL success).
    void ResetParser();
    // Writes text or a stanza to the output buffer (stanzas are logged).
    void WriteText(std::string_view text);
    // `log` false: the stanza was logged when it was queued.
    void WriteStanza(const xml::Element& stanza, bool log = true);
    // Asks the output handler to start TLS. The stream is encrypted once the
    // owner calls TlsEstablished; until then TlsPending is true. False when
    // TLS could not start.
    bool StartTls(const std::string& domain);
    // The session is bound to `jid`: the engine is open.
    void SignalBound(const Jid& jid);
    const std::string& TlsServerHost() const { return tls_host_; }
    const std::string& TlsServerDomain() const { return tls_domain_; }
    const std::string& Language() const { return language_; }
    // The stanza log of the engine's owner: whether it wants the lines (the
    // masked text is printed only then) and each line, "Sending stanza: " or
    // "Received stanza: " followed by the masked XML text.
    virtual bool StanzaLogEnabled() const { return false; }
    virtual void LogStanzaLine(bool sent, const std::string& line) const {
        (void)sent;
        (void)line;
    }

    // Counts an operation in and out (see Leave).
    class Scope {
      public:
        explicit Scope(StreamEngine* engine);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        StreamEngine* engine_;
        int state_at_entry_;
    };

  private:
    struct PendingIq {
        std::string id;
        std::string to;
        IqHandler* handler;
    };

    void OnStreamStart(const xml::Element& header,
                       const std::vector<xml::PrefixBinding>& namespaces) override;
    void OnStanza(std::unique_ptr<xml::Element> stanza) override;
    void OnStreamEnd() override;
    void OnParseError(xml::ParseStatus status, const std::string& message) override;

    void Leave(int state_at_entry);
    void FlushOutput();
    void Dispatch(const xml::Element& stanza);
    bool ResponseMatches(const PendingIq& entry, const std::string& from) const;
    void LogStanza(bool sent, const xml::Element& stanza) const;

    int state_ = kStateStart;
    int error_ = kErrorNone;
    int subcode_ = 0;
    std::unique_ptr<xml::Element> stream_error_;
    bool encrypted_ = false;
    bool tls_pending_ = false;
    bool tls_needed_ = true;
    Jid user_;
    Jid bound_jid_;
    std::string requested_resource_;
    std::string language_;
    std::string tls_host_;
    std::string tls_domain_;
    unsigned long long next_id_ = 0;
    OutputHandler* output_ = nullptr;
    SessionHandler* session_ = nullptr;
    std::vector<StanzaHandler*> handlers_[kLevelCount];
    std::vector<PendingIq> pending_iqs_;
    std::string output_buffer_;
    std::string log_buffer_;  // output_buffer_ with secrets masked
    int depth_ = 0;
    std::unique_ptr<xml::StanzaParser> parser_;
};

}  // namespace stack::xmpp
