// An ICE agent (RFC 5245) for one component over UDP: it gathers host,
// server-reflexive and relayed candidates, runs connectivity checks against
// the peer's candidates with aggressive nomination, and then carries
// datagrams on the valid pair it selected.
//
// Gathering: one socket ("transport 0") bound as the stack's STUN sockets
// are: to the configured address as it is, otherwise to the host address
// (any address when there is none) at a random port in [42000, 65000). Its
// host candidates are the bound address, or with any address the up,
// non-loop-back interfaces (at most 64); a Binding request to the STUN
// server gives the server-reflexive one; a TURN allocation on a socket of its
// own ("transport 1") gives the relayed one. Candidates keep that order.
//
// Checks: short-term credentials (USERNAME "remote:local", MESSAGE-INTEGRITY
// with the password of the side that answers, FINGERPRINT); pair priorities
// and role conflicts as RFC 5245 says (a check that comes before this side's
// checks start is answered and kept without a conflict: the role is settled
// only at the start); an ordinary check every 20 ms, and
// triggered checks first. The controlling agent puts USE-CANDIDATE in every
// check, so its first valid pair is nominated; either side completes once a
// nominated pair has no better pair still being checked, or when the
// nominated-check delay has passed after the first nomination. A controlled
// agent whose checks are done without a nomination fails after its wait for
// nomination. After success a Binding indication keeps the pair open.
//
// Thread: one poll thread (the config's I/O queue and timer heap); every time
// comes from zindrok::pr::steady_ms, so tests run the waits in fake time.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stack/nat/nat_type_test.h"
#include "stack/nat/stun_client.h"
#include "stack/nat/stun_message.h"
#include "stack/nat/turn_client.h"
#include "stack/net/socket_hooks.h"

namespace stack::nat {

// Statuses of a failed negotiation or operation.
constexpr int kIceChecksFailed = 370081;       // every pair failed
constexpr int kIceNominationTimeout = 370093;  // controlled: no nomination came
constexpr int kIceInvalidState = 70013;        // not possible in the agent's state
constexpr int kIceNoCandidates = 370092;       // gathering found nothing to offer

// ICE attributes (RFC 5245 section 19.1).
namespace attr {
constexpr std::uint16_t kPriority = 0x0024;
constexpr std::uint16_t kUseCandidate = 0x0025;
constexpr std::uint16_t kIceControlled = 0x8029;
constexpr std::uint16_t kIceControlling = 0x802A;
}  // namespace attr

// Numbers as the candidate description carries them.
enum class IceCandidateType : int {
    kHost = 0,
    kServerReflexive = 1,
    kPeerReflexive = 2,
    kRelayed = 3,
};
const char* ice_candidate_type_name(IceCandidateType type);  // "host", "srflx", "prflx", "relay"

// `length` random ICE characters (letters, digits, "+" and "/").
std::string random_ice_text(std::size_t length);

struct IceCandidate {
    IceCandidateType type = IceCandidateType::kHost;
    int status = 0;        // 0 when ready
    int component_id = 1;  // the one component
    int transport_id = 0;  // 0 the agent's socket, 1 the TURN allocation
    std::uint16_t local_pref = 65535;
    std::string foundation;
    std::uint32_t priority = 0;
    StunAddress address;
    StunAddress base;
    StunAddress related;  // zero for host candidates
};

// RFC 5245 section 4.1.2.1 with the recommended type preferences.
std::uint32_t ice_candidate_priority(IceCandidateType type, std::uint16_t local_pref,
                                     int component_id = 1);
// RFC 5245 section 5.7.2.
std::uint64_t ice_pair_priority(std::uint32_t controlling, std::uint32_t controlled);

struct IceConfig {
    StunConfig stun;                         // I/O queue, timer heap, RTO 500 ms
    std::optional<sockaddr_in> stun_server;  // none: no server-reflexive candidate
    std::optional<sockaddr_in> turn_server;  // none: no relayed candidate
    StunCredential turn_credential;
    // Used as it is when given (port 0: any port); tests bind to loop-back.
    std::optional<sockaddr_in> bound_address;
    std::size_t max_host_candidates = 64;
    int nominated_check_delay_ms = 2000;
    int controlled_wait_ms = 10000;
    int keep_alive_ms = 15000;
    int check_interval_ms = 20;  // Ta
    std::string name = "ice";    // labels the log lines
};

class IceAgent : public std::enable_shared_from_this<IceAgent> {
  public:
    enum class Role { kControlled, kControlling };
    enum class Operation { kGathering = 0, kNegotiation = 1 };
    // Called on the poll thread, never from inside the call that started the
    // operation: gathering with 0 (candidates known) or its failure; the
    // negotiation with 0 (a pair is selected) or its failure.
    using Completion = std::function<void(Operation operation, int status)>;
    // A datagram that is not STUN, from one of the peer's known addresses.
    using Receiver =
        std::function<void(const std::uint8_t* data, std::size_t size, const StunAddress& from)>;

    struct Pair {
        IceCandidate local;
        IceCandidate remote;
        bool nominated = false;
    };

    // The stack's port range, as for the NAT type test and the TURN client.
    static constexpr std::uint16_t kPortLow = kTestPortLow;
    static constexpr std::uint16_t kPortHigh = kTestPortHigh;
    static constexpr std::size_t kMaxPairs = 64;
    static constexpr std::size_t kMaxRemoteCandidates = 64;
    static constexpr std::size_t kMaxEarlyChecks = 16;

    // Opens the sockets and starts gathering. Returns 0 and later calls
    // `done` (kGathering), or the status that kept it from starting.
    static int create(const IceConfig& config, Completion done, std::shared_ptr<IceAgent>* out);
    ~IceAgent();
    IceAgent(const IceAgent&) = delete;
    IceAgent& operator=(const IceAgent&) = delete;

    void set_receiver(Receiver receiver) { receiver_ = std::move(receiver); }

    // After gathering: the local candidates in their fixed order.
    const std::vector<IceCandidate>& local_candidates() const { return gathered_; }
    // The local address of the agent's socket (port 0 when unknown).
    StunAddress socket_address() const;

    // Which gathered candidates a session checks from (all when unset); set
    // it before init_session. A channel that may not use its relay leaves the
    // relayed candidate out: no check then leaves through the relay, and the
    // peer cannot reach this side through it as a peer-reflexive candidate.
    void set_local_filter(std::function<bool(const IceCandidate&)> keep) {
        local_filter_ = std::move(keep);
    }

    // Starts a session with this side's credentials (empty: fresh random ones
    // of RFC length). Returns kIceInvalidState before gathering has ended.
    int init_session(Role role, const std::string& ufrag = "", const std::string& pwd = "");
    int set_role(Role role);
    Role role() const { return role_; }
    const std::string& local_ufrag() const { return local_ufrag_; }
    const std::string& local_pwd() const { return local_pwd_; }

    // Starts the checks against the peer's credentials and candidates (the
    // first kMaxRemoteCandidates of component 1). The outcome reaches the
    // completion (kNegotiation).
    int start_checks(const std::string& remote_ufrag, const std::string& remote_pwd,
                     const std::vector<IceCandidate>& remote);

    // The selected pair after success; before it the best valid pair so far.
    std::optional<Pair> valid_pair() const;
    // Sends one datagram on the selected pair. kIceInvalidState before success.
    int send(const std::uint8_t* data, std::size_t size);

    // Ends the session (checks, pairs, credentials); sockets and candidates
    // stay, and a new session may be started on them.
    void stop_session();
    // Ends everything; no callback runs afterwards.
    void close();

    // One datagram as a transport hands it over (tests and fuzzing use it).
    void handle_datagram(int transport, const std::uint8_t* data, std::size_t size,
                         const StunAddress& from);

  private:
    enum class CheckState { kFrozen, kWaiting, kInProgress, kSucceeded, kFailed };
    static bool is_pending(CheckState state) {
        return state == CheckState::kFrozen || state == CheckState::kWaiting ||
               state == CheckState::kInProgress;
    }
    struct CheckPair {
        std::size_t local = 0;  // index into locals_
        std::size_t remote = 0;
        std::uint64_t priority = 0;
        CheckState state = CheckState::kFrozen;
        bool nominate_on_success = false;  // controlled: the peer asked to use it
        std::optional<std::size_t> valid;  // index into valid_ once it succeeded
    };
    struct ValidPair {
        std::size_t local = 0;
        std::size_t remote = 0;
        std::uint64_t priority = 0;
        bool nominated = false;
    };
    struct EarlyCheck {
        int transport = 0;
        StunAddress from;
        std::uint32_t priority = 0;
        bool use_candidate = false;
    };
    enum class Gathering { kRunning, kDone, kFailed };

    IceAgent(const IceConfig& config, Completion done);
    int open_socket();
    void gather();
    void add_host_candidates(std::uint32_t bound_ip, std::uint16_t port);
    void gathering_step_done();
    // Runs `work` on a later poll unless the agent closed (or, for session
    // work, the session changed) in between.
    net::TimerHeap::Id schedule(std::int64_t delay_ms, std::function<void(IceAgent&)> work,
                                bool session_work = false);
    void cancel(net::TimerHeap::Id& id);

    void send_raw(int transport, const std::vector<std::uint8_t>& bytes, const StunAddress& to);
    static void on_socket_datagram(net::HookedSocket* socket, const std::uint8_t* data,
                                   std::size_t size, const sockaddr_in& from, int status);
    void handle_request(int transport, const StunMessage& request, const std::uint8_t* data,
                        std::size_t size, const StunAddress& from);
    void answer_error(int transport, const StunMessage& request, int code, const char* reason,
                      const StunAddress& to, bool sign);
    void process_incoming_check(const EarlyCheck& check);
    bool is_known_remote(const StunAddress& address) const;

    // The session's local candidates: the gathered ones the filter keeps.
    void reset_locals();
    std::size_t add_pair(std::size_t local, std::size_t remote, CheckState state);
    std::uint64_t priority_of(std::size_t local, std::size_t remote) const;
    void reprioritise();
    void arm_pacer();
    void on_pacer();
    void send_check(std::size_t pair);
    void on_check_answer(std::size_t pair, bool nominating, Role sent_role, int status,
                         const StunMessage& response, const sockaddr_in& from);
    void unfreeze_foundation(const std::string& local_foundation,
                             const std::string& remote_foundation);
    void update_completion();
    void complete_negotiation(int status);
    void arm_keep_alive();
    void arm_server_keep_alive();
    std::optional<std::size_t> best_valid(bool nominated_only) const;
    StunClient& checks_of(int transport) {
        return transport == 1 ? *relay_checks_ : *socket_checks_;
    }

    const IceConfig config_;
    Completion done_;
    Receiver receiver_;
    net::HookedSocket* socket_ = nullptr;
    StunAddress socket_address_;
    std::unique_ptr<StunClient> server_requests_;  // to the STUN server, on transport 0
    std::unique_ptr<StunClient> socket_checks_;    // checks on transport 0
    std::unique_ptr<StunClient> relay_checks_;     // checks through the TURN allocation
    std::shared_ptr<TurnClient> turn_;
    bool relay_ready_ = false;
    Gathering gathering_ = Gathering::kRunning;
    int gathering_pending_ = 0;
    std::vector<IceCandidate> gathered_;
    bool closed_ = false;
    net::TimerHeap::Id server_keep_alive_ = 0;

    // The session; a completion or timer of an earlier one finds another generation.
    std::uint64_t generation_ = 0;
    bool session_ = false;
    bool checking_ = false;
    bool negotiated_ = false;
    Role role_ = Role::kControlled;
    std::uint64_t tie_breaker_ = 0;
    std::string local_ufrag_, local_pwd_, remote_ufrag_, remote_pwd_;
    std::vector<IceCandidate> locals_;  // the gathered ones, then learned peer-reflexive ones
    std::function<bool(const IceCandidate&)> local_filter_;
    std::vector<IceCandidate> remotes_;
    std::vector<CheckPair> pairs_;
    std::vector<ValidPair> valid_;
    std::deque<std::size_t> triggered_;
    std::vector<EarlyCheck> early_;
    std::optional<std::size_t> selected_;  // index into valid_
    net::TimerHeap::Id pacer_ = 0;
    net::TimerHeap::Id nomination_delay_ = 0;
    net::TimerHeap::Id controlled_wait_ = 0;
    net::TimerHeap::Id keep_alive_ = 0;
};

}  // namespace stack::nat
