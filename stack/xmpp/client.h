// The XMPP client: a task that owns one stream engine and its socket, wires
// them together, and is the parent of the stanza tasks of that connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stack/loop/signal.h"
#include "stack/loop/task.h"
#include "stack/xmpp/client_socket.h"
#include "stack/xmpp/stream_engine.h"

namespace stack::xmpp {

// What one login needs.
struct ClientSettings {
    std::string user;      // node of the account
    std::string host;      // XMPP domain
    std::string resource;  // requested resource; empty: the server's choice
    std::string password;
    bool use_tls = true;
    bool allow_plain = false;  // SASL PLAIN without TLS
    ServerAddress server;      // where to connect
    // Name written as the stream's "to" and checked against the server's
    // certificate; empty: `host`.
    std::string tls_server_hostname;
    std::string tls_server_domain;
    // A STARTTLS handshake that has not completed by then ends the login
    // with kErrorTimeout (process clock).
    int64_t tls_handshake_timeout_ms = 30000;
    // The whole login, from the TCP connect to the open stream: a server
    // that stalls at any step ends it with kErrorTimeout (process clock).
    int64_t login_timeout_ms = 60000;
};

// Lives on its runner's (loop's) thread. Once connected it blocks; it ends
// when aborted (Disconnect alone keeps it, so its state and error stay
// readable by whoever holds it). Its child tasks are deleted before it.
class Client : public stack::loop::Task,
               public stack::loop::SlotOwner,
               private OutputHandler,
               private SessionHandler {
  public:
    // Task code that StanzaTask uses to find its client among its ancestors.
    static constexpr int kClientTaskCode = 0x584d5050;

    explicit Client(stack::loop::TaskParent* parent);
    ~Client() override;

    // Takes the socket (also on failure). kReturnBadArgument without socket,
    // kReturnBadState when a socket is attached already. The socket is
    // connected when the task starts.
    int Connect(const ClientSettings& settings, const std::string& language,
                std::unique_ptr<ClientSocket> socket);
    int Disconnect();

    StreamEngine* engine() const { return engine_.get(); }
    ClientSocket* socket() const { return socket_.get(); }
    const ClientSettings& settings() const { return settings_; }
    int GetState() const;
    int GetError(int* subcode) const;
    // The bound JID once open, else the account's bare JID.
    const Jid& jid() const;
    std::string NextId();
    int SendStanza(const xml::Element* stanza);
    int SendRaw(std::string_view text);
    int SendStanzaError(const xml::Element* original, int condition, const std::string& text);
    int AddStanzaHandler(StanzaHandler* handler, int level);
    int RemoveStanzaHandler(StanzaHandler* handler);

    // Engine state changes, after the operation that made them.
    stack::loop::Signal<int> SignalStateChange;
    // What is written to the socket, with SASL bodies and registration
    // passwords masked, so that it may be logged.
    stack::loop::Signal<const char*, int> SignalLogOutput;
    // Bytes as read from the socket, before parsing (not masked).
    stack::loop::Signal<const char*, int> SignalLogInput;

    bool hasCode(int code) const override;

  protected:
    // The engine of this client (called by Connect).
    virtual std::unique_ptr<StreamEngine> CreateEngine() = 0;
    // Starts the engine once the socket is connected.
    virtual void ConnectEngine();

    int processStart() override;
    int onTimeout() override;
    void onDone() override;

  private:
    void WriteOutput(const char* bytes, size_t length) override;
    void LogOutput(const std::string& masked) override;
    bool StartTls(const std::string& domain) override;
    void CloseConnection() override;
    void OnStateChange(int state) override;

    void OnSocketConnected();
    void OnSocketTlsConnected();
    void OnSocketRead();
    void OnSocketClosed();
    // The task's time-out at the earlier of the login's and the TLS
    // handshake's deadlines; none when neither is armed.
    void ArmDeadline();

    ClientSettings settings_;
    std::unique_ptr<ClientSocket> socket_;
    std::unique_ptr<StreamEngine> engine_;
    Jid account_;
    int64_t login_deadline_ms_ = 0;  // runner clock; 0: none
    int64_t tls_deadline_ms_ = 0;    // runner clock; 0: none
};

}  // namespace stack::xmpp
