#include "stack/nat/ice_agent.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "client_base/sys/clock.h"
#include "stack/loop/thread_checker.h"
#include "stack/nat/classic_binding.h"
#include "stack/nat/stack_log.h"
#include "stack/net/status.h"

namespace stack::nat {

std::string random_ice_text(std::size_t length) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes(length);
    stun_random_bytes(bytes.data(), bytes.size());
    std::string text;
    for (std::uint8_t b : bytes) text += kChars[b % 64];
    return text;
}
namespace {

constexpr std::size_t kReceiveSize = 2000;  // the largest datagram the agent takes
constexpr int kSocketTransport = 0;
constexpr int kRelayTransport = 1;
constexpr std::uint16_t kBindingIndication = 0x0011;

// A unicast address a peer's socket can have: not "this network" (0/8),
// link-local (169.254/16), multicast (224/4), or reserved and broadcast
// (240/4). Loopback and the private ranges stay: peers on one machine or one
// network use them.
bool is_peer_unicast(std::uint32_t ip) {
    const std::uint32_t top = ip >> 24;
    if (top == 0 || top >= 224) return false;
    return (ip & 0xFFFF0000u) != 0xA9FE0000u;
}

std::vector<std::uint8_t> be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::vector<std::uint8_t> be64(std::uint64_t v) {
    std::vector<std::uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
    return out;
}

std::optional<std::uint64_t> read_be(const StunMessage& m, std::uint16_t type, std::size_t size) {
    const StunAttribute* a = m.find(type);
    if (a == nullptr || a->value.size() != size) return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint8_t byte : a->value) v = v << 8 | byte;
    return v;
}

std::string foundation_of(char kind, const StunAddress& base) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%08X", kind, base.ipv4_host());
    return text;
}

// ice-char (RFC 5245 section 15.1): letters, digits, "+" and "/".
bool is_stun(const std::uint8_t* data, std::size_t size) {
    return size >= kHeaderSize && (data[0] & 0xC0) == 0 && data[4] == 0x21 && data[5] == 0x12 &&
           data[6] == 0xA4 && data[7] == 0x42;
}

}  // namespace

const char* ice_candidate_type_name(IceCandidateType type) {
    switch (type) {
        case IceCandidateType::kHost:
            return "host";
        case IceCandidateType::kServerReflexive:
            return "srflx";
        case IceCandidateType::kPeerReflexive:
            return "prflx";
        case IceCandidateType::kRelayed:
            return "relay";
    }
    return "?";
}

std::uint32_t ice_candidate_priority(IceCandidateType type, std::uint16_t local_pref,
                                     int component_id) {
    std::uint32_t type_pref = 0;
    switch (type) {
        case IceCandidateType::kHost:
            type_pref = 126;
            break;
        case IceCandidateType::kPeerReflexive:
            type_pref = 110;
            break;
        case IceCandidateType::kServerReflexive:
            type_pref = 100;
            break;
        case IceCandidateType::kRelayed:
            type_pref = 0;
            break;
    }
    return type_pref << 24 | std::uint32_t{local_pref} << 8 |
           static_cast<std::uint32_t>(256 - (component_id & 0xFF)) % 256;
}

std::uint64_t ice_pair_priority(std::uint32_t controlling, std::uint32_t controlled) {
    const std::uint64_t low = std::min(controlling, controlled);
    const std::uint64_t high = std::max(controlling, controlled);
    return (low << 32) + 2 * high + (controlling > controlled ? 1 : 0);
}

IceAgent::IceAgent(const IceConfig& config, Completion done)
    : config_(config), done_(std::move(done)) {}

IceAgent::~IceAgent() { close(); }

int IceAgent::create(const IceConfig& config, Completion done, std::shared_ptr<IceAgent>* out) {
    if (config.stun.io_queue == nullptr || config.stun.timer_heap == nullptr || out == nullptr) {
        return net::kInvalid;
    }
    VEMBA_DCHECK_THREAD(on_poll_thread(config.stun));
    std::shared_ptr<IceAgent> agent(new IceAgent(config, std::move(done)));
    if (const int status = agent->open_socket(); status != net::kOk) {
        log_stack(1, "%s: cannot open the ICE socket (status %d)", config.name.c_str(), status);
        return status;
    }
    std::weak_ptr<IceAgent> weak = agent;
    auto client_on = [&](int transport) {
        return std::make_unique<StunClient>(
            *config.stun.timer_heap, config.stun.rto_ms, config.stun.response_cache_ms,
            [weak, transport](const std::vector<std::uint8_t>& bytes, const sockaddr_in& to) {
                if (auto self = weak.lock()) {
                    self->send_raw(transport, bytes, StunAddress::from_sockaddr(to));
                }
            },
            weak);
    };
    agent->server_requests_ = client_on(kSocketTransport);
    agent->socket_checks_ = client_on(kSocketTransport);
    agent->relay_checks_ = client_on(kRelayTransport);
    agent->gather();
    *out = std::move(agent);
    return net::kOk;
}

int IceAgent::open_socket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return net::last_error_status();
    int status = net::kOk;
    if (config_.bound_address) {
        const sockaddr_in& bound = *config_.bound_address;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
            status = net::last_error_status();
        }
    } else {
        sockaddr_in host{};
        zindrok_get_host_address(AF_INET, &host);
        status = zindrok_bind_in_range(fd, host, kPortLow, kPortHigh);
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (status == net::kOk && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        status = net::last_error_status();
    }
    if (status != net::kOk) {
        ::close(fd);
        return status;
    }
    socket_address_ = StunAddress::from_sockaddr(local);
    static const net::HookedCallbacks kCallbacks = [] {
        net::HookedCallbacks c;
        c.on_data_received_from = &IceAgent::on_socket_datagram;
        return c;
    }();
    const net::SocketHookTable& hooks = net::socket_hooks();
    status = hooks.create(config_.stun.io_queue, fd, net::ActiveSocket::Type::kDatagram,
                          &kCallbacks, this, &socket_);
    if (status == net::kOk && socket_ != nullptr && socket_->proxied != net::kRealSocketMarker) {
        ::close(fd);  // a proxied record tunnels its datagrams and leaves the socket unused
    }
    if (status == net::kOk) status = hooks.start_recvfrom(socket_, kReceiveSize, 0);
    if (status != net::kOk && socket_ != nullptr) {
        hooks.close(socket_);
        socket_ = nullptr;
    }
    return status;
}

StunAddress IceAgent::socket_address() const {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_.stun));
    return socket_address_;
}

net::TimerHeap::Id IceAgent::schedule(std::int64_t delay_ms, std::function<void(IceAgent&)> work,
                                      bool session_work) {
    std::weak_ptr<IceAgent> weak = weak_from_this();
    const std::uint64_t generation = generation_;
    return config_.stun.timer_heap->schedule(
        zindrok::pr::deadline_after(delay_ms), [weak, generation, session_work, work] {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            if (session_work && self->generation_ != generation) return;
            work(*self);
        });
}

void IceAgent::cancel(net::TimerHeap::Id& id) {
    if (id != 0) config_.stun.timer_heap->cancel(id);
    id = 0;
}

// ---- gathering ----

void IceAgent::add_host_candidates(std::uint32_t bound_ip, std::uint16_t port) {
    std::vector<std::uint32_t> addresses;
    if (bound_ip != 0) {
        addresses.push_back(bound_ip);
    } else {
        addresses = local_ipv4_addresses(config_.max_host_candidates);
    }
    for (std::size_t i = 0; i < addresses.size() && i < config_.max_host_candidates; ++i) {
        IceCandidate c;
        c.type = IceCandidateType::kHost;
        c.transport_id = kSocketTransport;
        c.local_pref = static_cast<std::uint16_t>(65535 - i);
        c.address = StunAddress::ipv4(addresses[i], port);
        c.base = c.address;
        c.foundation = foundation_of('H', c.base);
        c.priority = ice_candidate_priority(c.type, c.local_pref);
        gathered_.push_back(c);
    }
}

void IceAgent::gather() {
    add_host_candidates(socket_address_.ipv4_host(), socket_address_.port);
    std::weak_ptr<IceAgent> weak = weak_from_this();
    auto srflx = std::make_shared<std::optional<IceCandidate>>();
    auto relayed = std::make_shared<std::optional<IceCandidate>>();
    // The candidates found by the servers join the host ones in fixed order
    // once both have answered.
    auto finish_step = [weak, srflx, relayed] {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        if (--self->gathering_pending_ > 0) return;
        if (*srflx) self->gathered_.push_back(**srflx);
        if (*relayed) self->gathered_.push_back(**relayed);
        self->gathering_step_done();
    };
    if (config_.stun_server) {
        ++gathering_pending_;
        StunMessage request = StunMessage::make(kBindingRequest, true);
        server_requests_->send_request(
            request, *config_.stun_server,
            [weak, srflx, finish_step](int status, const StunMessage& response,
                                       const sockaddr_in&) {
                auto self = weak.lock();
                if (!self || self->closed_) return;
                std::optional<StunAddress> mapped;
                if (status == 0 && stun_class(response.type) == kClassSuccess) {
                    mapped = response.address(attr::kXorMappedAddress);
                    if (!mapped) mapped = response.address(attr::kMappedAddress);
                }
                if (!mapped || mapped->family != 4) {
                    log_stack(2, "%s: no server-reflexive candidate (status %d)",
                              self->config_.name.c_str(), status);
                } else if (!(*mapped == self->socket_address_) &&
                           std::none_of(
                               self->gathered_.begin(), self->gathered_.end(),
                               [&](const IceCandidate& c) { return c.address == *mapped; })) {
                    IceCandidate c;
                    c.type = IceCandidateType::kServerReflexive;
                    c.transport_id = kSocketTransport;
                    c.address = *mapped;
                    c.base = self->gathered_.empty() ? self->socket_address_
                                                     : self->gathered_.front().base;
                    c.related = c.base;
                    c.foundation = foundation_of('S', c.base);
                    c.priority = ice_candidate_priority(c.type, c.local_pref);
                    *srflx = c;
                    self->arm_server_keep_alive();
                }
                finish_step();
            });
    }
    if (config_.turn_server) {
        const int status =
            TurnClient::create(config_.stun, *config_.turn_server, config_.turn_credential,
                               config_.name + ".turn", &turn_);
        if (status != net::kOk) {
            log_stack(1, "%s: cannot open the TURN socket (status %d)", config_.name.c_str(),
                      status);
        } else {
            ++gathering_pending_;
            turn_->set_data_handler(
                [weak](const StunAddress& peer, const std::uint8_t* data, std::size_t size) {
                    if (auto self = weak.lock())
                        self->handle_datagram(kRelayTransport, data, size, peer);
                });
            turn_->allocate([weak, relayed, finish_step](int status, const std::string& text) {
                auto self = weak.lock();
                if (!self || self->closed_) return;
                if (status != 0) {
                    log_stack(1, "%s: no relayed candidate: %s", self->config_.name.c_str(),
                              text.c_str());
                } else {
                    self->relay_ready_ = true;
                    IceCandidate c;
                    c.type = IceCandidateType::kRelayed;
                    c.transport_id = kRelayTransport;
                    c.address = self->turn_->relayed();
                    c.base = c.address;
                    c.related = self->turn_->mapped();
                    c.foundation = foundation_of('R', c.base);
                    c.priority = ice_candidate_priority(c.type, c.local_pref);
                    *relayed = c;
                }
                finish_step();
            });
        }
    }
    if (gathering_pending_ == 0) schedule(0, [](IceAgent& self) { self.gathering_step_done(); });
}

void IceAgent::gathering_step_done() {
    const int status = gathered_.empty() ? kIceNoCandidates : 0;
    gathering_ = status == 0 ? Gathering::kDone : Gathering::kFailed;
    std::string list;
    for (const IceCandidate& c : gathered_) {
        list += std::string(" ") + ice_candidate_type_name(c.type) + " " + c.address.to_string();
    }
    log_stack(3, "%s: gathering done with %zu candidates:%s", config_.name.c_str(),
              gathered_.size(), list.c_str());
    if (done_) done_(Operation::kGathering, status);
}

void IceAgent::arm_server_keep_alive() {
    cancel(server_keep_alive_);
    server_keep_alive_ = schedule(config_.keep_alive_ms, [](IceAgent& self) {
        self.server_keep_alive_ = 0;
        // Keeps the NAT's mapping of the server-reflexive candidate; the answer
        // is not needed.
        self.server_requests_->send_request(StunMessage::make(kBindingRequest, true),
                                            *self.config_.stun_server,
                                            [](int, const StunMessage&, const sockaddr_in&) {});
        self.arm_server_keep_alive();
    });
}

// ---- transports ----

void IceAgent::send_raw(int transport, const std::vector<std::uint8_t>& bytes,
                        const StunAddress& to) {
    int status = net::kInvalid;
    if (transport == kRelayTransport) {
        if (turn_ && relay_ready_) status = turn_->send_to(to, bytes.data(), bytes.size());
    } else if (socket_ != nullptr) {
        const sockaddr_in address = to.to_sockaddr();
        std::size_t size = bytes.size();
        status = net::socket_hooks().sendto(socket_, nullptr, bytes.data(), &size, 0, &address,
                                            sizeof address);
    }
    if (status != net::kOk && status != net::kPending) {
        log_stack(4, "%s: send of %zu bytes to %s on transport %d failed (status %d)",
                  config_.name.c_str(), bytes.size(), to.to_string().c_str(), transport, status);
    }
}

void IceAgent::on_socket_datagram(net::HookedSocket* socket, const std::uint8_t* data,
                                  std::size_t size, const sockaddr_in& from, int status) {
    auto* self = static_cast<IceAgent*>(net::socket_hooks().get_user_data(socket));
    if (self == nullptr || status != net::kOk) return;
    auto keep = self->shared_from_this();  // a handler may drop the last outside reference
    self->handle_datagram(kSocketTransport, data, size, StunAddress::from_sockaddr(from));
}

void IceAgent::handle_datagram(int transport, const std::uint8_t* data, std::size_t size,
                               const StunAddress& from) {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_.stun));
    if (closed_ || data == nullptr) return;
    if (!is_stun(data, size)) {
        if (!is_known_remote(from)) {
            log_stack(4, "%s: dropped %zu bytes from %s, not a peer's address",
                      config_.name.c_str(), size, from.to_string().c_str());
            return;
        }
        if (receiver_) receiver_(data, size, from);
        return;
    }
    StunMessage message;
    if (const StunStatus st = decode(data, size, &message); st != StunStatus::kOk) {
        log_stack(2, "%s: dropped a malformed STUN message of %zu bytes from %s: %s",
                  config_.name.c_str(), size, from.to_string().c_str(), stun_status_text(st));
        return;
    }
    if (message.type == kBindingRequest) {
        handle_request(transport, message, data, size, from);
    } else if (stun_class(message.type) == kClassSuccess ||
               stun_class(message.type) == kClassError) {
        const sockaddr_in source = from.to_sockaddr();
        const bool expected = checks_of(transport).on_response(message, data, size, source) ||
                              (transport == kSocketTransport &&
                               server_requests_->on_response(message, data, size, source));
        if (!expected) {
            log_stack(4, "%s: dropped a response nobody waits for, from %s", config_.name.c_str(),
                      from.to_string().c_str());
        }
    } else if (message.type != kBindingIndication) {
        log_stack(4, "%s: dropped a STUN message of type 0x%04X", config_.name.c_str(),
                  message.type);
    }
}

bool IceAgent::is_known_remote(const StunAddress& address) const {
    return std::any_of(remotes_.begin(), remotes_.end(),
                       [&](const IceCandidate& c) { return c.address == address; });
}

// ---- answering checks ----

void IceAgent::answer_error(int transport, const StunMessage& request, int code, const char* reason,
                            const StunAddress& to, bool sign) {
    StunMessage r;
    r.type = kBindingErrorResponse;
    r.transaction_id = request.transaction_id;
    r.add_error_code(code, reason);
    send_raw(transport, encode(r, sign ? local_pwd_ : "", true), to);
}

void IceAgent::handle_request(int transport, const StunMessage& request, const std::uint8_t* data,
                              std::size_t size, const StunAddress& from) {
    const char* name = config_.name.c_str();
    if (!session_) {
        log_stack(4, "%s: dropped a check from %s before the session", name,
                  from.to_string().c_str());
        return;
    }
    // A candidate the session leaves out neither checks nor answers.
    const IceCandidateType local_type =
        transport == kRelayTransport ? IceCandidateType::kRelayed : IceCandidateType::kHost;
    if (std::none_of(locals_.begin(), locals_.end(), [&](const IceCandidate& c) {
            return c.type == local_type && c.transport_id == transport;
        })) {
        log_stack(4, "%s: dropped a check from %s to a candidate the session leaves out", name,
                  from.to_string().c_str());
        return;
    }
    const std::optional<std::string> username = request.string(attr::kUsername);
    const std::optional<std::uint64_t> priority = read_be(request, attr::kPriority, 4);
    if (!username || !priority || !request.has_integrity) {
        log_stack(2, "%s: check from %s without user name, priority or integrity", name,
                  from.to_string().c_str());
        return answer_error(transport, request, 400, "Bad Request", from, false);
    }
    if (username->compare(0, local_ufrag_.size() + 1, local_ufrag_ + ":") != 0 ||
        decode(data, size, nullptr, local_pwd_) != StunStatus::kOk) {
        log_stack(2, "%s: check from %s with wrong credentials", name, from.to_string().c_str());
        return answer_error(transport, request, 401, "Unauthorized", from, false);
    }
    const std::optional<std::uint64_t> controlling = read_be(request, attr::kIceControlling, 8);
    const std::optional<std::uint64_t> controlled = read_be(request, attr::kIceControlled, 8);
    // Role conflicts (RFC 5245 section 7.2.1.1): the larger tie-breaker controls.
    // Before this side's checks start its role may still be set: a check then
    // is answered and kept, and a real conflict shows in the checks after.
    if (checking_ && role_ == Role::kControlling && controlling) {
        if (tie_breaker_ >= *controlling) {
            return answer_error(transport, request, 487, "Role Conflict", from, true);
        }
        log_stack(3, "%s: role conflict, switching to controlled", name);
        set_role(Role::kControlled);
    } else if (checking_ && role_ == Role::kControlled && controlled) {
        if (tie_breaker_ < *controlled) {
            return answer_error(transport, request, 487, "Role Conflict", from, true);
        }
        log_stack(3, "%s: role conflict, switching to controlling", name);
        set_role(Role::kControlling);
    }
    StunMessage response;
    response.type = kBindingResponse;
    response.transaction_id = request.transaction_id;
    response.add_address(attr::kXorMappedAddress, from);
    send_raw(transport, encode(response, local_pwd_, true), from);

    EarlyCheck check{transport, from, static_cast<std::uint32_t>(*priority),
                     request.find(attr::kUseCandidate) != nullptr};
    if (!checking_) {
        if (early_.size() < kMaxEarlyChecks) early_.push_back(check);
        return;
    }
    process_incoming_check(check);
}

void IceAgent::process_incoming_check(const EarlyCheck& check) {
    if (negotiated_ && !(check.use_candidate && role_ == Role::kControlled)) return;
    auto remote_it = std::find_if(remotes_.begin(), remotes_.end(),
                                  [&](const IceCandidate& c) { return c.address == check.from; });
    std::size_t remote = remote_it - remotes_.begin();
    if (remote_it == remotes_.end()) {
        if (remotes_.size() >= 2 * kMaxRemoteCandidates) return;
        IceCandidate c;
        c.type = IceCandidateType::kPeerReflexive;
        c.address = check.from;
        c.base = check.from;
        c.priority = check.priority;
        c.foundation = foundation_of('P', check.from);
        remotes_.push_back(c);
        log_stack(3, "%s: learned the peer-reflexive candidate %s", config_.name.c_str(),
                  check.from.to_string().c_str());
    }
    const IceCandidateType local_type =
        check.transport == kRelayTransport ? IceCandidateType::kRelayed : IceCandidateType::kHost;
    auto local_it = std::find_if(locals_.begin(), locals_.end(), [&](const IceCandidate& c) {
        return c.type == local_type && c.transport_id == check.transport;
    });
    if (local_it == locals_.end()) return;
    const std::size_t local = local_it - locals_.begin();
    auto pair_it = std::find_if(pairs_.begin(), pairs_.end(), [&](const CheckPair& p) {
        return p.local == local && p.remote == remote;
    });
    std::size_t index = pair_it - pairs_.begin();
    if (pair_it == pairs_.end()) {
        if (pairs_.size() >= kMaxPairs) return;
        index = add_pair(local, remote, CheckState::kWaiting);
        triggered_.push_back(index);
    } else {
        CheckPair& p = *pair_it;
        if (p.state == CheckState::kSucceeded) {
            if (check.use_candidate && role_ == Role::kControlled && p.valid) {
                valid_[*p.valid].nominated = true;
            }
        } else if (p.state != CheckState::kInProgress) {
            p.state = CheckState::kWaiting;
            if (std::find(triggered_.begin(), triggered_.end(), index) == triggered_.end()) {
                triggered_.push_back(index);
            }
        }
    }
    if (check.use_candidate && role_ == Role::kControlled) pairs_[index].nominate_on_success = true;
    arm_pacer();
    update_completion();
}

// ---- the session ----

int IceAgent::init_session(Role role, const std::string& ufrag, const std::string& pwd) {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_.stun));
    if (closed_ || gathering_ != Gathering::kDone || session_) return kIceInvalidState;
    ++generation_;
    session_ = true;
    role_ = role;
    std::uint64_t tie_breaker = 0;
    stun_random_bytes(&tie_breaker, sizeof tie_breaker);
    tie_breaker_ = tie_breaker;
    local_ufrag_ = ufrag.empty() ? random_ice_text(4) : ufrag;
    local_pwd_ = pwd.empty() ? random_ice_text(22) : pwd;
    reset_locals();
    return 0;
}

void IceAgent::reset_locals() {
    locals_.clear();
    for (const IceCandidate& c : gathered_) {
        if (!local_filter_ || local_filter_(c)) locals_.push_back(c);
    }
}

int IceAgent::set_role(Role role) {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_.stun));
    if (!session_) return kIceInvalidState;
    if (role_ != role) {
        role_ = role;
        reprioritise();
    }
    return 0;
}

std::uint64_t IceAgent::priority_of(std::size_t local, std::size_t remote) const {
    const std::uint32_t ours = locals_[local].priority;
    const std::uint32_t theirs = remotes_[remote].priority;
    return role_ == Role::kControlling ? ice_pair_priority(ours, theirs)
                                       : ice_pair_priority(theirs, ours);
}

void IceAgent::reprioritise() {
    for (CheckPair& p : pairs_) p.priority = priority_of(p.local, p.remote);
    for (ValidPair& v : valid_) v.priority = priority_of(v.local, v.remote);
}

std::size_t IceAgent::add_pair(std::size_t local, std::size_t remote, CheckState state) {
    CheckPair p;
    p.local = local;
    p.remote = remote;
    p.priority = priority_of(local, remote);
    p.state = state;
    pairs_.push_back(p);
    return pairs_.size() - 1;
}

int IceAgent::start_checks(const std::string& remote_ufrag, const std::string& remote_pwd,
                           const std::vector<IceCandidate>& remote) {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_.stun));
    if (!session_ || checking_ || closed_) return kIceInvalidState;
    checking_ = true;
    remote_ufrag_ = remote_ufrag;
    remote_pwd_ = remote_pwd;
    for (const IceCandidate& c : remote) {
        if (remotes_.size() >= kMaxRemoteCandidates) break;
        if (c.component_id != 1 || c.address.family != 4 || c.address.port == 0 ||
            !is_peer_unicast(c.address.ipv4_host())) {
            log_stack(2, "%s: ignored the peer's candidate %s of component %d",
                      config_.name.c_str(), c.address.to_string().c_str(), c.component_id);
            continue;
        }
        remotes_.push_back(c);
    }
    // Server-reflexive candidates send from their base, a host candidate: only
    // host and relayed candidates make pairs.
    struct Candidate {
        std::uint64_t priority;
        std::size_t local, remote;
    };
    std::vector<Candidate> all;
    for (std::size_t l = 0; l < locals_.size(); ++l) {
        if (locals_[l].type == IceCandidateType::kServerReflexive) continue;
        for (std::size_t r = 0; r < remotes_.size(); ++r) all.push_back({priority_of(l, r), l, r});
    }
    std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
        return a.priority > b.priority;
    });
    if (all.size() > kMaxPairs) all.resize(kMaxPairs);
    std::vector<std::string> waiting_foundations;
    for (const Candidate& c : all) {
        const std::string foundation =
            locals_[c.local].foundation + "/" + remotes_[c.remote].foundation;
        const bool first = std::find(waiting_foundations.begin(), waiting_foundations.end(),
                                     foundation) == waiting_foundations.end();
        if (first) waiting_foundations.push_back(foundation);
        add_pair(c.local, c.remote, first ? CheckState::kWaiting : CheckState::kFrozen);
    }
    // The relay lets the peer's addresses in only with a permission.
    if (relay_ready_) {
        std::vector<std::uint32_t> permitted;
        for (const IceCandidate& c : remotes_) {
            const std::uint32_t ip = c.address.ipv4_host();
            if (std::find(permitted.begin(), permitted.end(), ip) != permitted.end()) continue;
            permitted.push_back(ip);
            turn_->create_permission(c.address, [](int, const std::string&) {});
        }
    }
    log_stack(3, "%s: checks start as %s with %zu pairs", config_.name.c_str(),
              role_ == Role::kControlling ? "controlling" : "controlled", pairs_.size());
    std::vector<EarlyCheck> early;
    early.swap(early_);
    for (const EarlyCheck& check : early) process_incoming_check(check);
    if (pairs_.empty()) {
        schedule(
            0, [](IceAgent& self) { self.update_completion(); }, true);
    }
    arm_pacer();
    return 0;
}

void IceAgent::arm_pacer() {
    if (pacer_ != 0 || !checking_ || negotiated_) return;
    pacer_ = schedule(
        config_.check_interval_ms, [](IceAgent& self) { self.on_pacer(); }, true);
}

void IceAgent::on_pacer() {
    pacer_ = 0;
    if (!checking_ || negotiated_) return;
    std::optional<std::size_t> next;
    while (!triggered_.empty() && !next) {
        const std::size_t i = triggered_.front();
        triggered_.pop_front();
        if (pairs_[i].state == CheckState::kWaiting) next = i;
    }
    for (CheckState wanted : {CheckState::kWaiting, CheckState::kFrozen}) {
        if (next) break;
        for (std::size_t i = 0; i < pairs_.size(); ++i) {
            if (pairs_[i].state == wanted &&
                (!next || pairs_[i].priority > pairs_[*next].priority)) {
                next = i;
            }
        }
    }
    if (!next) return update_completion();
    send_check(*next);
    arm_pacer();
}

void IceAgent::send_check(std::size_t index) {
    CheckPair& pair = pairs_[index];
    pair.state = CheckState::kInProgress;
    const IceCandidate& local = locals_[pair.local];
    const IceCandidate& remote = remotes_[pair.remote];
    const bool nominating = role_ == Role::kControlling;
    StunMessage m = StunMessage::make(kBindingRequest, true);
    m.add_raw(attr::kPriority,
              be32(ice_candidate_priority(IceCandidateType::kPeerReflexive, local.local_pref)));
    m.add_raw(nominating ? attr::kIceControlling : attr::kIceControlled, be64(tie_breaker_));
    if (nominating) m.add_raw(attr::kUseCandidate, {});
    // The checks' short-term credential carries no relay token: the peer must
    // never see it.
    add_credential_addition(m, "", config_.name);
    m.add_string(attr::kUsername, remote_ufrag_ + ":" + local_ufrag_);
    std::weak_ptr<IceAgent> weak = weak_from_this();
    const std::uint64_t generation = generation_;
    const Role sent_role = role_;
    checks_of(local.transport_id)
        .send_request(
            m, remote.address.to_sockaddr(),
            [weak, generation, index, nominating, sent_role](
                int status, const StunMessage& response, const sockaddr_in& from) {
                auto self = weak.lock();
                if (!self || self->closed_ || self->generation_ != generation) return;
                self->on_check_answer(index, nominating, sent_role, status, response, from);
            },
            remote_pwd_, true);
}

void IceAgent::on_check_answer(std::size_t index, bool nominating, Role sent_role, int status,
                               const StunMessage& response, const sockaddr_in& from) {
    CheckPair& pair = pairs_[index];
    const IceCandidate local = locals_[pair.local];
    const IceCandidate remote = remotes_[pair.remote];
    const char* name = config_.name.c_str();
    auto fail = [&](const char* why) {
        log_stack(3, "%s: check %s -> %s failed: %s", name, local.address.to_string().c_str(),
                  remote.address.to_string().c_str(), why);
        pair.state = CheckState::kFailed;
        update_completion();
    };
    if (status != 0) return fail("no answer");
    if (!(StunAddress::from_sockaddr(from) == remote.address))
        return fail("answered from elsewhere");
    if (stun_class(response.type) == kClassError) {
        if (response.error_code().value_or(0) == 487) {
            if (role_ == sent_role) {
                set_role(sent_role == Role::kControlling ? Role::kControlled : Role::kControlling);
            }
            pair.state = CheckState::kWaiting;
            triggered_.push_back(index);
            arm_pacer();
            return;
        }
        return fail("error response");
    }
    const std::optional<StunAddress> mapped = response.address(attr::kXorMappedAddress);
    if (!mapped || mapped->family != 4) return fail("no mapped address");
    auto local_it = std::find_if(locals_.begin(), locals_.end(), [&](const IceCandidate& c) {
        return c.address == *mapped && c.transport_id == local.transport_id;
    });
    std::size_t valid_local = local_it - locals_.begin();
    if (local_it == locals_.end()) {
        IceCandidate c;
        c.type = IceCandidateType::kPeerReflexive;
        c.transport_id = local.transport_id;
        c.local_pref = local.local_pref;
        c.priority = ice_candidate_priority(c.type, c.local_pref);
        c.address = *mapped;
        c.base = local.base;
        c.related = local.base;
        c.foundation = foundation_of('P', local.base);
        locals_.push_back(c);
        valid_local = locals_.size() - 1;
    }
    auto valid_it = std::find_if(valid_.begin(), valid_.end(), [&](const ValidPair& v) {
        return v.local == valid_local && v.remote == pair.remote;
    });
    if (valid_it == valid_.end()) {
        valid_.push_back({valid_local, pair.remote, priority_of(valid_local, pair.remote), false});
        valid_it = valid_.end() - 1;
    }
    CheckPair& done = pairs_[index];  // locals_ may have grown, pairs_ has not
    done.valid = static_cast<std::size_t>(valid_it - valid_.begin());
    done.state = CheckState::kSucceeded;
    if ((nominating && role_ == sent_role) || done.nominate_on_success) valid_it->nominated = true;
    log_stack(3, "%s: check %s -> %s succeeded%s", name, local.address.to_string().c_str(),
              remote.address.to_string().c_str(), valid_it->nominated ? ", nominated" : "");
    unfreeze_foundation(local.foundation, remote.foundation);
    update_completion();
}

void IceAgent::unfreeze_foundation(const std::string& local_foundation,
                                   const std::string& remote_foundation) {
    for (CheckPair& p : pairs_) {
        if (p.state == CheckState::kFrozen && locals_[p.local].foundation == local_foundation &&
            remotes_[p.remote].foundation == remote_foundation) {
            p.state = CheckState::kWaiting;
        }
    }
    arm_pacer();
}

std::optional<std::size_t> IceAgent::best_valid(bool nominated_only) const {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < valid_.size(); ++i) {
        if (nominated_only && !valid_[i].nominated) continue;
        if (!best || valid_[i].priority > valid_[*best].priority) best = i;
    }
    return best;
}

void IceAgent::update_completion() {
    if (!checking_ || negotiated_) return;
    auto pending_above = [&](std::uint64_t priority) {
        return std::any_of(pairs_.begin(), pairs_.end(), [&](const CheckPair& p) {
            return is_pending(p.state) && p.priority > priority;
        });
    };
    if (const auto nominated = best_valid(true)) {
        cancel(controlled_wait_);
        if (!pending_above(valid_[*nominated].priority)) return complete_negotiation(0);
        if (nomination_delay_ == 0) {
            // Better pairs are still being checked: give them the delay.
            nomination_delay_ = schedule(
                config_.nominated_check_delay_ms,
                [](IceAgent& self) {
                    self.nomination_delay_ = 0;
                    self.complete_negotiation(0);
                },
                true);
        }
        return;
    }
    const bool any_pending =
        !triggered_.empty() || std::any_of(pairs_.begin(), pairs_.end(),
                                           [](const CheckPair& p) { return is_pending(p.state); });
    if (any_pending) return;
    if (const auto best = best_valid(false)) {
        if (role_ == Role::kControlled) {
            if (controlled_wait_ == 0) {
                controlled_wait_ = schedule(
                    config_.controlled_wait_ms,
                    [](IceAgent& self) {
                        self.controlled_wait_ = 0;
                        log_stack(2, "%s: the controlling agent nominated nothing",
                                  self.config_.name.c_str());
                        self.complete_negotiation(kIceNominationTimeout);
                    },
                    true);
            }
        } else {
            // We became controlling after the checks: check the best valid pair
            // again, now nominating it.
            for (std::size_t i = 0; i < pairs_.size(); ++i) {
                if (pairs_[i].valid == *best) {
                    pairs_[i].state = CheckState::kWaiting;
                    triggered_.push_back(i);
                    arm_pacer();
                    break;
                }
            }
        }
        return;
    }
    complete_negotiation(kIceChecksFailed);
}

void IceAgent::complete_negotiation(int status) {
    if (!checking_ || negotiated_) return;
    cancel(pacer_);
    cancel(nomination_delay_);
    cancel(controlled_wait_);
    triggered_.clear();
    if (status == 0) {
        selected_ = best_valid(true);
        negotiated_ = true;
        const ValidPair& v = valid_[*selected_];
        log_stack(3, "%s: negotiation done: %s %s -> %s %s", config_.name.c_str(),
                  ice_candidate_type_name(locals_[v.local].type),
                  locals_[v.local].address.to_string().c_str(),
                  ice_candidate_type_name(remotes_[v.remote].type),
                  remotes_[v.remote].address.to_string().c_str());
        if (locals_[v.local].transport_id == kRelayTransport && turn_) {
            turn_->channel_bind(remotes_[v.remote].address, [](int, const std::string&) {});
        }
        arm_keep_alive();
    } else {
        checking_ = false;
        log_stack(2, "%s: negotiation failed (status %d)", config_.name.c_str(), status);
    }
    auto keep = shared_from_this();
    if (done_) done_(Operation::kNegotiation, status);
}

void IceAgent::arm_keep_alive() {
    keep_alive_ = schedule(
        config_.keep_alive_ms,
        [](IceAgent& self) {
            self.keep_alive_ = 0;
            if (!self.selected_) return;
            const ValidPair& v = self.valid_[*self.selected_];
            StunMessage indication = StunMessage::make(kBindingIndication, true);
            self.send_raw(self.locals_[v.local].transport_id, encode(indication, "", true),
                          self.remotes_[v.remote].address);
            self.arm_keep_alive();
        },
        true);
}

std::optional<IceAgent::Pair> IceAgent::valid_pair() const {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_.stun));
    const std::optional<std::size_t> index = negotiated_ ? selected_ : best_valid(false);
    if (!index) return std::nullopt;
    const ValidPair& v = valid_[*index];
    return Pair{locals_[v.local], remotes_[v.remote], v.nominated};
}

int IceAgent::send(const std::uint8_t* data, std::size_t size) {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_.stun));
    if (!negotiated_ || !selected_) {
        log_stack(1, "%s: send before a pair is selected", config_.name.c_str());
        return kIceInvalidState;
    }
    if (data == nullptr && size != 0) return net::kInvalid;
    const ValidPair& v = valid_[*selected_];
    const IceCandidate& remote = remotes_[v.remote];
    if (locals_[v.local].transport_id == kRelayTransport) {
        return turn_ ? turn_->send_to(remote.address, data, size) : kIceInvalidState;
    }
    if (socket_ == nullptr) return kIceInvalidState;
    const sockaddr_in to = remote.address.to_sockaddr();
    std::size_t n = size;
    return net::socket_hooks().sendto(socket_, nullptr, data, &n, 0, &to, sizeof to);
}

void IceAgent::stop_session() {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_.stun));
    ++generation_;
    session_ = checking_ = negotiated_ = false;
    cancel(pacer_);
    cancel(nomination_delay_);
    cancel(controlled_wait_);
    cancel(keep_alive_);
    if (socket_checks_) socket_checks_->cancel_all();
    if (relay_checks_) relay_checks_->cancel_all();
    pairs_.clear();
    valid_.clear();
    triggered_.clear();
    early_.clear();
    remotes_.clear();
    selected_.reset();
    reset_locals();
    local_ufrag_.clear();
    local_pwd_.clear();
    remote_ufrag_.clear();
    remote_pwd_.clear();
}

void IceAgent::close() {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_.stun));
    if (closed_) return;
    stop_session();
    closed_ = true;
    cancel(server_keep_alive_);
    if (server_requests_) server_requests_->cancel_all();
    if (socket_ != nullptr) {
        net::socket_hooks().close(socket_);
        socket_ = nullptr;
    }
    if (turn_) turn_->close();
}

}  // namespace stack::nat
