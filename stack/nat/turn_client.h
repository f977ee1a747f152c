// A TURN client over UDP (RFC 5766) with long-term credentials (RFC 5389
// section 10.2): Allocate, Refresh, CreatePermission, Send and Data
// indications, ChannelBind and ChannelData. The allocation, its permissions
// and its channels are refreshed before they expire.
//
// The first request goes without credentials; the server's 401 gives the
// realm and nonce, and from then on every request carries them (a 438 Stale
// Nonce is retried once with the new nonce). The service's relay token goes
// in as VEMBA-AUTH right before the credential attributes.
//
// Its socket is bound to the host address at a port in [42000, 65000) and
// made through the socket hook table, so a UDP-over-TCP relay can carry it.
//
// Thread: one poll thread (the config's I/O queue and timer heap); time from
// zindrok::pr::steady_ms.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "stack/nat/stun_client.h"
#include "stack/nat/stun_message.h"
#include "stack/net/socket_hooks.h"

namespace stack::nat {

// Status of an error response: kErrorResponseBase + its code (401 -> 700401).
constexpr int kErrorResponseBase = 700000;
// A response without the attributes the request asks for, with an unknown
// comprehension-required attribute, or with a lifetime of 0 where an
// allocation was asked for.
constexpr int kBadResponse = 700400 + 99;

// The stack's authentication credential: user name and password of the
// long-term credential, and the service's relay token (empty when none).
struct StunCredential {
    std::string username;
    std::string vemba_auth;
    std::string password;
};

// The credential addition of every authenticated request: VEMBA-AUTH when
// the token is not empty, otherwise the log line "Vemba auth empty!!!" under
// `session_name`. It goes right before the stack's own credential attributes.
void add_credential_addition(StunMessage& request, const std::string& vemba_auth,
                             const std::string& session_name);

// Puts the credential attributes into a request that will carry
// MESSAGE-INTEGRITY: VEMBA-AUTH when the token is not empty (otherwise logs
// "Vemba auth empty!!!" under `session_name`), then USERNAME, REALM and
// NONCE. Returns the integrity key.
std::string add_long_term_credentials(StunMessage& request, const StunCredential& credential,
                                      const std::string& realm, const std::string& nonce,
                                      const std::string& session_name);

class TurnClient : public std::enable_shared_from_this<TurnClient> {
  public:
    // status 0, or the status of the failure and a text for the log/user.
    using Done = std::function<void(int status, const std::string& text)>;
    using DataHandler =
        std::function<void(const StunAddress& peer, const std::uint8_t* data, std::size_t size)>;

    static constexpr std::uint32_t kDefaultLifetime = 600;
    static constexpr int kPermissionRefreshSeconds = 240;  // permissions live 300 s
    static constexpr int kChannelRefreshSeconds = 540;     // channels live 600 s
    static constexpr std::uint16_t kFirstChannel = 0x4000;
    static constexpr std::uint32_t kMinRefreshSeconds = 5;
    static constexpr std::uint32_t kMaxLifetime = 3600;
    static constexpr int kAllocationMismatch = 437;
    static constexpr int kMismatchRetries = 3;

    // Makes the client and its socket; `name` labels its log lines.
    static int create(const StunConfig& config, const sockaddr_in& server,
                      const StunCredential& credential, const std::string& name,
                      std::shared_ptr<TurnClient>* out);
    ~TurnClient();
    TurnClient(const TurnClient&) = delete;
    TurnClient& operator=(const TurnClient&) = delete;

    void set_data_handler(DataHandler handler) { data_handler_ = std::move(handler); }

    // A 437 (the server holds an allocation for this host port already) is
    // met by asking again from a new socket, at most kMismatchRetries times.
    void allocate(Done done, std::uint32_t lifetime = kDefaultLifetime);
    // Lifetime 0 releases the allocation; another one is what the later
    // scheduled refreshes ask for.
    void refresh(std::uint32_t lifetime, Done done);
    void create_permission(const StunAddress& peer, Done done);
    // Binds the next free channel number to `peer` (which also permits it).
    void channel_bind(const StunAddress& peer, Done done);
    // Relays one datagram to `peer`: ChannelData when a channel is bound,
    // otherwise a Send indication. Returns the socket's status.
    int send_to(const StunAddress& peer, const std::uint8_t* data, std::size_t size);
    // Releases the allocation (one Refresh with lifetime 0, its answer not
    // waited for), stops the timers and transactions and closes the socket.
    void close();

    bool allocated() const { return allocated_; }
    const StunAddress& relayed() const { return relayed_; }
    const StunAddress& mapped() const { return mapped_; }
    std::uint32_t lifetime() const { return lifetime_; }
    // The channel bound to `peer`, 0 when none.
    std::uint16_t channel_of(const StunAddress& peer) const;
    // The local address of the socket (host byte order); port 0 when unknown.
    StunAddress local_address() const;
    // One datagram as the socket hands it over: responses, Data indications
    // and ChannelData from the server; anything else, or anything malformed,
    // is dropped with a log line.
    void handle_datagram(const std::uint8_t* data, std::size_t size, const sockaddr_in& from);

  private:
    using Completion = std::function<void(int status, const StunMessage& response)>;

    TurnClient(const StunConfig& config, const sockaddr_in& server,
               const StunCredential& credential, const std::string& name);
    int open_socket();
    void allocate_from(int other_ports_left, Done done, std::uint32_t lifetime);
    // Closes the socket, opens one on another port and allocates from it.
    void allocate_from_new_socket(int other_ports_left, Done done, std::uint32_t lifetime);
    // Sends `request` with credentials once the realm and nonce are known,
    // answering a 401 or 438 by sending it again (at most twice).
    void request(StunMessage request, Completion done, int retries_left = 2);
    static void on_datagram(net::HookedSocket* socket, const std::uint8_t* data, std::size_t size,
                            const sockaddr_in& from, int status);
    void handle_channel_data(const std::uint8_t* data, std::size_t size);
    void handle_data_indication(const StunMessage& message);
    void send_bytes(const std::vector<std::uint8_t>& bytes);
    // Schedules the refresh of one thing (the allocation, a permission, a
    // channel), replacing the one scheduled for it before: each has one chain.
    void schedule_refresh(const std::string& what, std::int64_t delay_ms,
                          std::function<void(TurnClient&)> work);
    // When to refresh the allocation: a minute before it ends (half-way for
    // short lifetimes), never sooner than kMinRefreshSeconds, and the
    // lifetime counted as at most kMaxLifetime.
    static std::int64_t allocation_refresh_ms(std::uint32_t lifetime);
    static std::string error_text(const StunMessage& response, int* status);
    // The text of a failure without an error response.
    static std::string failure_text(int status);

    const StunConfig config_;
    const sockaddr_in server_;
    const StunCredential credential_;
    const std::string name_;
    net::HookedSocket* socket_ = nullptr;
    std::unique_ptr<StunClient> stun_;
    std::string realm_;
    std::string nonce_;
    bool allocated_ = false;
    StunAddress relayed_;
    StunAddress mapped_;
    std::uint32_t lifetime_ = 0;            // as the server granted it
    std::uint32_t requested_lifetime_ = 0;  // what the scheduled refreshes ask for
    std::uint16_t next_channel_ = kFirstChannel;
    std::map<std::uint16_t, StunAddress> channels_;
    DataHandler data_handler_;
    std::map<std::string, net::TimerHeap::Id> timers_;  // scheduled refreshes, cancelled by close
    bool closed_ = false;
};

}  // namespace stack::nat
