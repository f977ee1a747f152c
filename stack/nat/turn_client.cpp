#include "stack/nat/turn_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client_base/sys/clock.h"
#include "stack/loop/thread_checker.h"
#include "stack/nat/classic_binding.h"
#include "stack/nat/nat_type_test.h"
#include "stack/nat/stack_log.h"
#include "stack/net/status.h"

namespace stack::nat {
namespace {

constexpr std::size_t kReceiveSize = 4096;
constexpr std::uint8_t kUdpTransport = 17;
constexpr std::int64_t kRefreshMargin_s = 60;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::vector<std::uint8_t> be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace

void add_credential_addition(StunMessage& request, const std::string& vemba_auth,
                             const std::string& session_name) {
    if (!vemba_auth.empty()) {
        request.add_string(attr::kVembaAuth, vemba_auth);
    } else {
        log_stack(3, "%s: Vemba auth empty!!!", session_name.c_str());
    }
}

std::string add_long_term_credentials(StunMessage& request, const StunCredential& credential,
                                      const std::string& realm, const std::string& nonce,
                                      const std::string& session_name) {
    add_credential_addition(request, credential.vemba_auth, session_name);
    request.add_string(attr::kUsername, credential.username);
    request.add_string(attr::kRealm, realm);
    request.add_string(attr::kNonce, nonce);
    return long_term_key(credential.username, realm, credential.password);
}

TurnClient::TurnClient(const StunConfig& config, const sockaddr_in& server,
                       const StunCredential& credential, const std::string& name)
    : config_(config), server_(server), credential_(credential), name_(name) {}

TurnClient::~TurnClient() { close(); }

int TurnClient::create(const StunConfig& config, const sockaddr_in& server,
                       const StunCredential& credential, const std::string& name,
                       std::shared_ptr<TurnClient>* out) {
    if (config.io_queue == nullptr || config.timer_heap == nullptr || out == nullptr) {
        return net::kInvalid;
    }
    VEMBA_DCHECK_THREAD(on_poll_thread(config));
    if (!saslprep(credential.password)) {
        log_stack(1, "%s: the TURN password holds characters SASLprep refuses", name.c_str());
        return net::kInvalid;
    }
    std::shared_ptr<TurnClient> client(new TurnClient(config, server, credential, name));
    if (const int status = client->open_socket(); status != net::kOk) return status;
    std::weak_ptr<TurnClient> weak = client;
    client->stun_ = std::make_unique<StunClient>(
        *config.timer_heap, config.rto_ms, config.response_cache_ms,
        [weak](const std::vector<std::uint8_t>& bytes, const sockaddr_in&) {
            if (auto self = weak.lock()) self->send_bytes(bytes);
        },
        weak);
    *out = std::move(client);
    return net::kOk;
}

int TurnClient::open_socket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return net::last_error_status();
    sockaddr_in host{};
    zindrok_get_host_address(AF_INET, &host);
    if (const int status = zindrok_bind_in_range(fd, host, kTestPortLow, kTestPortHigh);
        status != net::kOk) {
        ::close(fd);
        return status;
    }
    static const net::HookedCallbacks kCallbacks = [] {
        net::HookedCallbacks c;
        c.on_data_received_from = &TurnClient::on_datagram;
        return c;
    }();
    const net::SocketHookTable& hooks = net::socket_hooks();
    int status = hooks.create(config_.io_queue, fd, net::ActiveSocket::Type::kDatagram, &kCallbacks,
                              this, &socket_);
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

StunAddress TurnClient::local_address() const {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_));
    StunAddress out;
    if (net::ActiveSocket* s = net::passthrough::active_socket(socket_)) {
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        if (s->local_address(&ip, &port)) out = StunAddress::ipv4(ip, port);
    }
    return out;
}

void TurnClient::close() {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_));
    if (closed_) return;
    // Released rather than left to expire: a later client on the same host
    // port (the port draw repeats from process to process) would otherwise
    // meet it and be refused with 437. Sent once, not waited for.
    if (allocated_ && socket_ != nullptr) refresh(0, [](int, const std::string&) {});
    closed_ = true;
    for (const auto& [what, id] : timers_) config_.timer_heap->cancel(id);
    timers_.clear();
    if (stun_) stun_->cancel_all();
    if (socket_ != nullptr) {
        net::socket_hooks().close(socket_);
        socket_ = nullptr;
    }
    allocated_ = false;
}

void TurnClient::send_bytes(const std::vector<std::uint8_t>& bytes) {
    if (socket_ == nullptr) return;
    std::size_t size = bytes.size();
    const int status = net::socket_hooks().sendto(socket_, nullptr, bytes.data(), &size, 0,
                                                  &server_, sizeof server_);
    if (status != net::kOk && status != net::kPending) {
        log_stack(2, "%s: send to the TURN server failed (status %d)", name_.c_str(), status);
    }
}

std::string TurnClient::failure_text(int status) {
    return status == kBadResponse ? "a malformed answer from the TURN server"
                                  : "no answer from the TURN server";
}

std::string TurnClient::error_text(const StunMessage& response, int* status) {
    std::string reason;
    const int code = response.error_code(&reason).value_or(0);
    *status = kErrorResponseBase + code;
    std::string text = std::to_string(code) + " " + reason;
    if (code == 401) text += " (wrong user name or password)";
    return text;
}

void TurnClient::request(StunMessage message, Completion done, int retries_left) {
    if (closed_) return;
    const StunMessage plain = message;  // without credentials, for a retry
    std::string key;
    if (!nonce_.empty()) {
        key = add_long_term_credentials(message, credential_, realm_, nonce_, name_);
    }
    std::weak_ptr<TurnClient> weak = weak_from_this();
    stun_->send_request(
        message, server_,
        [weak, plain, done, retries_left](int status, const StunMessage& response,
                                          const sockaddr_in&) {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            if (status == 0 && stun_class(response.type) == kClassSuccess) {
                // RFC 5389 section 7.3.3: the transaction has failed.
                if (const auto unknown = unknown_required_attribute(response)) {
                    log_stack(1, "%s: a success response with the unknown attribute 0x%04X",
                              self->name_.c_str(), *unknown);
                    done(kBadResponse, response);
                    return;
                }
            }
            const int code = status == 0 && stun_class(response.type) == kClassError
                                 ? response.error_code().value_or(0)
                                 : 0;
            // A 401 bringing a (new) nonce, or a 438: take the nonce and send again; a 401
            // to a request that carried the same nonce means wrong credentials.
            if ((code == 401 || code == 438) && retries_left > 0) {
                auto realm = response.string(attr::kRealm);
                auto nonce = response.string(attr::kNonce);
                const bool fresh_challenge =
                    code == 438 || self->nonce_.empty() || (nonce && *nonce != self->nonce_);
                if (nonce && !nonce->empty() && fresh_challenge) {
                    if (realm) self->realm_ = *realm;
                    self->nonce_ = *nonce;
                    StunMessage again = plain;
                    again.transaction_id = StunMessage::make(plain.type, true).transaction_id;
                    self->request(std::move(again), done, retries_left - 1);
                    return;
                }
            }
            done(status, response);
        },
        key, !key.empty());
}

void TurnClient::allocate(Done done, std::uint32_t lifetime) {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_));
    allocate_from(kMismatchRetries, std::move(done), lifetime);
}

void TurnClient::allocate_from(int other_ports_left, Done done, std::uint32_t lifetime) {
    requested_lifetime_ = lifetime;
    StunMessage m = StunMessage::make(kAllocate, true);
    m.add_raw(attr::kRequestedTransport, {kUdpTransport, 0, 0, 0});
    m.add_raw(attr::kLifetime, be32(lifetime));
    request(std::move(m), [this, done, lifetime, other_ports_left](int status,
                                                                   const StunMessage& r) {
        if (status != 0) {
            log_stack(1, "%s: Allocate got no answer (status %d)", name_.c_str(), status);
            return done(status, failure_text(status));
        }
        if (stun_class(r.type) == kClassError) {
            std::string text = error_text(r, &status);
            if (status == kErrorResponseBase + kAllocationMismatch && other_ports_left > 0) {
                // The server still holds an allocation for this host port
                // (a client before us that ended without releasing it).
                log_stack(2, "%s: Allocate refused: %s; trying from another port", name_.c_str(),
                          text.c_str());
                return schedule_refresh(
                    "allocation", 0, [done, lifetime, other_ports_left](TurnClient& self) {
                        self.allocate_from_new_socket(other_ports_left - 1, done, lifetime);
                    });
            }
            log_stack(1, "%s: Allocate refused: %s", name_.c_str(), text.c_str());
            return done(status, "allocation refused: " + text);
        }
        auto relayed = r.address(attr::kXorRelayedAddress);
        auto mapped = r.address(attr::kXorMappedAddress);
        const StunAttribute* lifetime_attr = r.find(attr::kLifetime);
        if (!relayed || lifetime_attr == nullptr || lifetime_attr->value.size() != 4) {
            log_stack(1, "%s: Allocate response without relayed address or lifetime",
                      name_.c_str());
            return done(kBadResponse, "allocation response without relayed address or lifetime");
        }
        const auto& v = lifetime_attr->value;
        const std::uint32_t granted = std::uint32_t{v[0]} << 24 | v[1] << 16 | v[2] << 8 | v[3];
        if (granted == 0) {
            // A lifetime of 0 is a deleted allocation (RFC 5766 section 7).
            log_stack(1, "%s: Allocate response with lifetime 0", name_.c_str());
            return done(kBadResponse, "allocation response with lifetime 0");
        }
        lifetime_ = granted;
        relayed_ = *relayed;
        if (mapped) mapped_ = *mapped;
        allocated_ = true;
        log_stack(3, "%s: allocated %s (mapped %s), lifetime %u s", name_.c_str(),
                  relayed_.to_string().c_str(), mapped_.to_string().c_str(), lifetime_);
        schedule_refresh("allocation", allocation_refresh_ms(lifetime_), [](TurnClient& self) {
            self.refresh(self.requested_lifetime_, [](int, auto&) {});
        });
        done(0, "");
    });
}

void TurnClient::allocate_from_new_socket(int other_ports_left, Done done, std::uint32_t lifetime) {
    if (stun_) stun_->cancel_all();
    if (socket_ != nullptr) {
        net::socket_hooks().close(socket_);
        socket_ = nullptr;
    }
    // A new session for the server: its challenge comes afresh.
    realm_.clear();
    nonce_.clear();
    if (const int status = open_socket(); status != net::kOk) {
        log_stack(1, "%s: cannot open another TURN socket (status %d)", name_.c_str(), status);
        return done(status, "cannot open another socket for the TURN server");
    }
    allocate_from(other_ports_left, std::move(done), lifetime);
}

void TurnClient::refresh(std::uint32_t lifetime, Done done) {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_));
    if (lifetime != 0) requested_lifetime_ = lifetime;
    StunMessage m = StunMessage::make(kRefresh, true);
    m.add_raw(attr::kLifetime, be32(lifetime));
    request(std::move(m), [this, done, lifetime](int status, const StunMessage& r) {
        if (status == 0 && stun_class(r.type) == kClassError) {
            std::string text = error_text(r, &status);
            log_stack(2, "%s: Refresh refused: %s", name_.c_str(), text.c_str());
            return done(status, "refresh refused: " + text);
        }
        if (status != 0) return done(status, failure_text(status));
        std::optional<std::uint32_t> granted;
        if (const StunAttribute* a = r.find(attr::kLifetime); a && a->value.size() == 4) {
            granted = std::uint32_t{a->value[0]} << 24 | a->value[1] << 16 | a->value[2] << 8 |
                      a->value[3];
        }
        if (lifetime == 0 || granted == 0u) {
            allocated_ = false;
            for (const auto& [what, id] : timers_) config_.timer_heap->cancel(id);
            timers_.clear();
            if (lifetime == 0) return done(0, "");
            // Asked to keep it, the server ended it.
            log_stack(1, "%s: Refresh answered with lifetime 0: the allocation is gone",
                      name_.c_str());
            return done(kBadResponse, "the TURN server ended the allocation");
        }
        if (granted) lifetime_ = *granted;
        schedule_refresh("allocation", allocation_refresh_ms(lifetime_), [](TurnClient& self) {
            self.refresh(self.requested_lifetime_, [](int, auto&) {});
        });
        done(0, "");
    });
}

void TurnClient::create_permission(const StunAddress& peer, Done done) {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_));
    StunMessage m = StunMessage::make(kCreatePermission, true);
    m.add_address(attr::kXorPeerAddress, StunAddress::ipv4(peer.ipv4_host(), 0));
    request(std::move(m), [this, done, peer](int status, const StunMessage& r) {
        if (status == 0 && stun_class(r.type) == kClassError) {
            std::string text = error_text(r, &status);
            log_stack(2, "%s: CreatePermission refused: %s", name_.c_str(), text.c_str());
            return done(status, "permission refused: " + text);
        }
        if (status != 0) return done(status, failure_text(status));
        // Permissions are per address, whatever the port.
        schedule_refresh("permission " + StunAddress::ipv4(peer.ipv4_host(), 0).to_string(),
                         kPermissionRefreshSeconds * 1000LL, [peer](TurnClient& self) {
                             self.create_permission(peer, [](int, auto&) {});
                         });
        done(0, "");
    });
}

void TurnClient::channel_bind(const StunAddress& peer, Done done) {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_));
    std::uint16_t channel = channel_of(peer);
    if (channel == 0) {
        if (next_channel_ > 0x7FFE) return done(net::kInvalid, "no channel number left");
        channel = next_channel_++;
    }
    StunMessage m = StunMessage::make(kChannelBind, true);
    m.add_raw(attr::kChannelNumber,
              {static_cast<std::uint8_t>(channel >> 8), static_cast<std::uint8_t>(channel), 0, 0});
    m.add_address(attr::kXorPeerAddress, peer);
    request(std::move(m), [this, done, peer, channel](int status, const StunMessage& r) {
        if (status == 0 && stun_class(r.type) == kClassError) {
            std::string text = error_text(r, &status);
            log_stack(2, "%s: ChannelBind refused: %s", name_.c_str(), text.c_str());
            return done(status, "channel bind refused: " + text);
        }
        if (status != 0) return done(status, failure_text(status));
        channels_[channel] = peer;
        schedule_refresh("channel " + std::to_string(channel), kChannelRefreshSeconds * 1000LL,
                         [peer](TurnClient& self) { self.channel_bind(peer, [](int, auto&) {}); });
        done(0, "");
    });
}

std::uint16_t TurnClient::channel_of(const StunAddress& peer) const {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_));
    for (const auto& [channel, bound] : channels_) {
        if (bound == peer) return channel;
    }
    return 0;
}

int TurnClient::send_to(const StunAddress& peer, const std::uint8_t* data, std::size_t size) {
    VEMBA_DCHECK_THREAD(on_poll_thread(config_));
    if (socket_ == nullptr || (data == nullptr && size != 0) || size > 0xFFFF) return net::kInvalid;
    std::vector<std::uint8_t> bytes;
    if (const std::uint16_t channel = channel_of(peer); channel != 0) {
        put16(bytes, channel);
        put16(bytes, static_cast<std::uint16_t>(size));
        bytes.insert(bytes.end(), data, data + size);
    } else {
        StunMessage m = StunMessage::make(kSend | kClassIndication, true);
        m.add_address(attr::kXorPeerAddress, peer);
        m.add_raw(attr::kData, std::vector<std::uint8_t>(data, data + size));
        bytes = encode(m);
    }
    std::size_t n = bytes.size();
    return net::socket_hooks().sendto(socket_, nullptr, bytes.data(), &n, 0, &server_,
                                      sizeof server_);
}

std::int64_t TurnClient::allocation_refresh_ms(std::uint32_t lifetime) {
    const std::int64_t seconds = std::min(lifetime, kMaxLifetime);
    const std::int64_t wait = std::max(seconds - kRefreshMargin_s, seconds / 2);
    return std::max<std::int64_t>(wait, kMinRefreshSeconds) * 1000;
}

void TurnClient::schedule_refresh(const std::string& what, std::int64_t delay_ms,
                                  std::function<void(TurnClient&)> work) {
    if (closed_) return;
    if (auto it = timers_.find(what); it != timers_.end()) {
        config_.timer_heap->cancel(it->second);
        timers_.erase(it);
    }
    std::weak_ptr<TurnClient> weak = weak_from_this();
    timers_[what] =
        config_.timer_heap->schedule(zindrok::pr::deadline_after(delay_ms), [weak, what, work] {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            self->timers_.erase(what);
            work(*self);
        });
}

void TurnClient::on_datagram(net::HookedSocket* socket, const std::uint8_t* data, std::size_t size,
                             const sockaddr_in& from, int status) {
    auto* self = static_cast<TurnClient*>(net::socket_hooks().get_user_data(socket));
    if (self == nullptr || status != net::kOk) return;
    auto keep = self->shared_from_this();  // a completion may drop the last outside reference
    self->handle_datagram(data, size, from);
}

void TurnClient::handle_datagram(const std::uint8_t* data, std::size_t size,
                                 const sockaddr_in& from) {
    if (from.sin_addr.s_addr != server_.sin_addr.s_addr || from.sin_port != server_.sin_port) {
        log_stack(4, "%s: dropped %zu bytes from %s, not the TURN server", name_.c_str(), size,
                  StunAddress::from_sockaddr(from).to_string().c_str());
        return;
    }
    if (size >= 4 && (data[0] & 0xC0) == 0x40) return handle_channel_data(data, size);
    StunMessage message;
    if (const StunStatus st = decode(data, size, &message); st != StunStatus::kOk) {
        log_stack(2, "%s: dropped a malformed message of %zu bytes: %s", name_.c_str(), size,
                  stun_status_text(st));
        return;
    }
    if (message.type == (kData | kClassIndication)) return handle_data_indication(message);
    if (!stun_->on_datagram(data, size, from)) {
        log_stack(4, "%s: dropped an unexpected message of type 0x%04X", name_.c_str(),
                  message.type);
    }
}

void TurnClient::handle_channel_data(const std::uint8_t* data, std::size_t size) {
    const std::uint16_t channel = get16(data);
    const std::size_t length = get16(data + 2);
    auto it = channels_.find(channel);
    if (length > size - 4 || it == channels_.end()) {
        log_stack(2, "%s: dropped ChannelData for channel 0x%04X of length %zu in %zu bytes",
                  name_.c_str(), channel, length, size);
        return;
    }
    if (data_handler_) data_handler_(it->second, data + 4, length);
}

void TurnClient::handle_data_indication(const StunMessage& message) {
    auto peer = message.address(attr::kXorPeerAddress);
    const StunAttribute* payload = message.find(attr::kData);
    if (!peer || payload == nullptr) {
        log_stack(2, "%s: dropped a Data indication without peer address or data", name_.c_str());
        return;
    }
    if (data_handler_) data_handler_(*peer, payload->value.data(), payload->value.size());
}

}  // namespace stack::nat
