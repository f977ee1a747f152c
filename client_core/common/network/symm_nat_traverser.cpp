#include "client_core/common/network/symm_nat_traverser.h"

#include <arpa/inet.h>

#include <utility>

#include "client_core/common/network/channel.h"
#include "client_core/common/network/datagram_socket.h"
#include "client_core/common/network/dns_resolver.h"
#include "client_core/common/network/network_log.h"
#include "client_core/common/network/poll_thread.h"
#include "client_core/common/network/timer.h"
#include "client_core/session/account/config/environment_config.h"
#include "stack/loop/thread_checker.h"
#include "stack/nat/classic_binding.h"
#include "stack/nat/stun_message.h"

namespace zindrok::network {
namespace {

using log::kInfo;
using log::kTrace;
using log::kWarn;
using util::EnvironmentConfig;

#define SYMM_FN(name) "zindrok::network::symm_nat_traverser::" name

std::string dotted(std::uint32_t ip) {
    in_addr address{};
    address.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::uint16_t read_type(const buffer& packet) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(packet.data());
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

buffer type_buffer(std::uint16_t type) {
    const char bytes[2] = {static_cast<char>(type >> 8), static_cast<char>(type & 0xFF)};
    return buffer(bytes, 2);
}

}  // namespace

std::vector<symm_nat_traverser::probe_target> symm_nat_traverser::burst_targets(
    bool local_symmetric, bool remote_symmetric, bool calling_side, std::uint16_t remote_port) {
    std::vector<probe_target> targets;
    // Ports are 16-bit and wrap around.
    auto after = [remote_port](int step) { return static_cast<std::uint16_t>(remote_port + step); };
    if (local_symmetric && remote_symmetric) {
        for (int i = 0; i < kCandidateSockets; ++i) {
            targets.push_back({i, calling_side ? after(i + 1) : after(3)});
        }
    } else if (local_symmetric) {
        targets.push_back({-1, remote_port});
    } else if (remote_symmetric) {
        for (int i = 0; i < kCandidateSockets; ++i) targets.push_back({-1, after(i + 1)});
    }
    return targets;
}

std::shared_ptr<symm_nat_traverser> symm_nat_traverser::create(
    std::shared_ptr<network_service> service, bool local_symmetric, bool remote_symmetric,
    std::shared_ptr<channel> current, result_callback on_result) {
    std::shared_ptr<symm_nat_traverser> traverser(
        new symm_nat_traverser(std::move(service), local_symmetric, remote_symmetric,
                               std::move(current), std::move(on_result)));
    traverser->__init();
    return traverser;
}

symm_nat_traverser::symm_nat_traverser(std::shared_ptr<network_service> service,
                                       bool local_symmetric, bool remote_symmetric,
                                       std::shared_ptr<channel> current, result_callback on_result)
    : net_object(std::move(service)),
      channel_(std::move(current)),
      stun_port_(static_cast<std::uint16_t>(EnvironmentConfig::getStunPort())),
      local_symmetric_(local_symmetric),
      remote_symmetric_(remote_symmetric),
      on_result_(std::move(on_result)) {}

symm_nat_traverser::~symm_nat_traverser() = default;

// ---- creation and the STUN server ----

void symm_nat_traverser::__init() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    // The channel outlives a traverser it no longer needs: its handlers hold
    // the traverser weakly.
    std::weak_ptr<symm_nat_traverser> weak = weak_from_this();
    if (channel_) {
        channel_->register_handler(
            [weak](const buffer& payload) {
                if (auto self = weak.lock()) self->handle_receive_caller_ip_port(payload);
            },
            kCallerMappedType);
        channel_->register_handler(
            [weak](const buffer& payload) {
                if (auto self = weak.lock()) self->handle_receive_callee_ip_port(payload);
            },
            kCalleeMappedType);
    }
    if (resolver_) resolver_->cancel();
    resolver_ = dns_resolver::create(service_);
    auto self = shared_from_this();
    resolver_->async_resolve(EnvironmentConfig::getStunServer(),
                             [self](const std::vector<unsigned int>& addresses) {
                                 self->stun_server_resolved(addresses);
                             });
}

void symm_nat_traverser::stun_server_resolved(const std::vector<unsigned int>& addresses) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (closed_) return;
    if (!addresses.empty()) stun_ip_ = addresses.front();
    ZK_NET_LOG(kInfo, SYMM_FN("stun_server_resolved"),
               "SYMM TRAVERSAL: STUN server resolved as %08X:%u", stun_ip_,
               static_cast<unsigned>(stun_port_));
    if (request_waits_for_server_ && stun_ip_ != 0) {
        request_waits_for_server_ = false;
        send_binding_request();
    }
}

void symm_nat_traverser::start_initiate(std::uint32_t initiate_id) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (closed_) return;
    if (stun_ip_ != 0) {
        __start_initiate({stun_ip_}, initiate_id);
        return;
    }
    if (resolver_) resolver_->cancel();
    resolver_ = dns_resolver::create(service_);
    auto self = shared_from_this();
    resolver_->async_resolve(EnvironmentConfig::getStunServer(),
                             [self, initiate_id](const std::vector<unsigned int>& addresses) {
                                 self->__start_initiate(addresses, initiate_id);
                             });
}

void symm_nat_traverser::__start_initiate(const std::vector<unsigned int>& addresses,
                                          std::uint32_t initiate_id) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (closed_) return;
    if (addresses.empty()) {
        ZK_NET_LOG(kWarn, SYMM_FN("__start_initiate"),
                   "SYMM TRAVERSAL: cannot resolve stun host \"%s\"",
                   EnvironmentConfig::getStunServer().c_str());
        return;
    }
    stun_ip_ = addresses.front();
    ZK_NET_LOG(kInfo, SYMM_FN("__start_initiate"),
               "STUN server used for symm_nat_traverser %08X:%u", stun_ip_,
               static_cast<unsigned>(stun_port_));
    calling_side_ = true;
    initiate_id_ = initiate_id;
    open_base_socket();
    send_binding_request();
    ZK_NET_LOG(kInfo, SYMM_FN("__start_initiate"),
               "SYMM TRAVERSAL (calleR): send binding request to stun server");
}

void symm_nat_traverser::open_base_socket() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (base_socket_) base_socket_->close();
    base_socket_ = datagram_socket::create(service_, stack::nat::zindrok_get_host_ipv4(AF_INET), 0);
    if (!base_socket_) {
        ZK_NET_LOG(log::kError, SYMM_FN("open_base_socket"),
                   "SYMM TRAVERSAL (%s): cannot open the base socket", side());
        return;
    }
    std::weak_ptr<symm_nat_traverser> weak = weak_from_this();
    base_socket_->async_receive([weak](const buffer& packet, unsigned int ip, unsigned short port) {
        if (auto self = weak.lock()) self->handle_receive_from_base_udp_socket(packet, ip, port);
    });
}

void symm_nat_traverser::send_binding_request() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    transaction_id_.assign(16, '\0');
    stack::nat::stun_random_bytes(transaction_id_.data(), transaction_id_.size());
    if (!base_socket_) return;
    std::uint8_t request[stack::nat::kClassicRequestSize];
    const int size = stack::nat::zindrok_build_binding_request(request, transaction_id_);
    base_socket_->async_send(buffer(reinterpret_cast<const char*>(request), size), stun_ip_,
                             stun_port_);
}

// ---- the mapped addresses ----

void symm_nat_traverser::handle_receive_from_base_udp_socket(const buffer& packet, unsigned int ip,
                                                             unsigned short port) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (closed_) return;
    if (packet.size() >= 2 && read_type(packet) > 0xF000) {
        handle_receive_from_candidate_socket(base_socket_, packet, ip, port);
        return;
    }
    std::string id;
    std::uint16_t mapped_port = 0;
    std::uint32_t mapped_ip = 0;
    if (!stack::nat::zindrok_parse_binding_response(
            reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size(), &id, &mapped_port,
            &mapped_ip) ||
        id != transaction_id_) {
        return;
    }
    if (calling_side_) {
        send_mapped(kCallerMappedType, mapped_port, mapped_ip);
        ZK_NET_LOG(kInfo, SYMM_FN("handle_receive_from_base_udp_socket"),
                   "SYMM TRAVERSAL (calleR): receive binding response from stun server, mapped "
                   "ip:port %s:%u; send to remote side",
                   dotted(mapped_ip).c_str(), static_cast<unsigned>(mapped_port));
        return;
    }
    send_mapped(kCalleeMappedType, mapped_port, mapped_ip);
    ZK_NET_LOG(kInfo, SYMM_FN("handle_receive_from_base_udp_socket"),
               "SYMM TRAVERSAL (calleE): receive binding response from stun server, mapped "
               "ip:port %s:%u; send to remote side",
               dotted(mapped_ip).c_str(), static_cast<unsigned>(mapped_port));
    start_probing();
}

void symm_nat_traverser::send_mapped(std::uint8_t type, std::uint16_t port, std::uint32_t ip) {
    if (!channel_) return;
    const char message[kMappedMessageSize] = {
        static_cast<char>(port >> 8),      static_cast<char>(port & 0xFF),
        static_cast<char>(ip >> 24),       static_cast<char>(ip >> 16 & 0xFF),
        static_cast<char>(ip >> 8 & 0xFF), static_cast<char>(ip & 0xFF)};
    channel_->async_send(buffer(message, sizeof message), nullptr, type);
}

std::optional<symm_nat_traverser::mapped_address> symm_nat_traverser::read_mapped_address(
    const buffer& payload) {
    if (payload.size() < kMappedMessageSize) {
        ZK_NET_LOG(kWarn, SYMM_FN("read_mapped_address"),
                   "SYMM TRAVERSAL: refused a mapped address of %u bytes, %u expected",
                   static_cast<unsigned>(payload.size()),
                   static_cast<unsigned>(kMappedMessageSize));
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
    const mapped_address mapped{
        static_cast<std::uint32_t>(bytes[2]) << 24 | bytes[3] << 16 | bytes[4] << 8 | bytes[5],
        static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1])};
    if (mapped.ip == 0 || mapped.port == 0) {
        ZK_NET_LOG(kWarn, SYMM_FN("read_mapped_address"),
                   "SYMM TRAVERSAL: refused the mapped address %s:%u, nowhere to probe",
                   dotted(mapped.ip).c_str(), static_cast<unsigned>(mapped.port));
        return std::nullopt;
    }
    return mapped;
}

std::optional<std::uint16_t> symm_nat_traverser::read_probe_type(const buffer& packet) {
    if (packet.size() < 2) {
        ZK_NET_LOG(kWarn, SYMM_FN("read_probe_type"),
                   "SYMM TRAVERSAL: refused a probe packet of %u bytes, too short for its type",
                   static_cast<unsigned>(packet.size()));
        return std::nullopt;
    }
    const std::uint16_t type = read_type(packet);
    if (type != kDetect && type != kDetectResponse && type != kData) {
        ZK_NET_LOG(kWarn, SYMM_FN("read_probe_type"),
                   "SYMM TRAVERSAL: refused a probe packet of unknown type 0x%04X", type);
        return std::nullopt;
    }
    return type;
}

bool symm_nat_traverser::read_mapped(const buffer& payload) {
    if (closed_) return false;
    const std::optional<mapped_address> mapped = read_mapped_address(payload);
    if (!mapped) return false;
    remote_ip_ = mapped->ip;
    remote_port_ = mapped->port;
    return true;
}

void symm_nat_traverser::handle_receive_caller_ip_port(const buffer& payload) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!read_mapped(payload)) return;
    ZK_NET_LOG(kInfo, SYMM_FN("handle_receive_caller_ip_port"),
               "SYMM TRAVERSAL (calleE): received mapped ip and port from calleR, %s:%u",
               dotted(remote_ip_).c_str(), static_cast<unsigned>(remote_port_));
    open_base_socket();
    if (stun_ip_ == 0) {
        // A request to address 0 would go nowhere: look the server up first.
        request_waits_for_server_ = true;
        if (resolver_) resolver_->cancel();
        resolver_ = dns_resolver::create(service_);
        auto self = shared_from_this();
        resolver_->async_resolve(EnvironmentConfig::getStunServer(),
                                 [self](const std::vector<unsigned int>& addresses) {
                                     self->stun_server_resolved(addresses);
                                 });
        return;
    }
    send_binding_request();
    ZK_NET_LOG(kInfo, SYMM_FN("handle_receive_caller_ip_port"),
               "SYMM TRAVERSAL (calleE): send bind request to stun server %08X:%u", stun_ip_,
               static_cast<unsigned>(stun_port_));
}

void symm_nat_traverser::handle_receive_callee_ip_port(const buffer& payload) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!read_mapped(payload)) return;
    ZK_NET_LOG(kInfo, SYMM_FN("handle_receive_callee_ip_port"),
               "SYMM TRAVERSAL (calleR): received mapped ip and port from calleE, %s:%u",
               dotted(remote_ip_).c_str(), static_cast<unsigned>(remote_port_));
    start_probing();
}

// ---- probing ----

void symm_nat_traverser::start_probing() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (probe_timer_) probe_timer_->cancel();
    probe_timer_ = timer::create(service_);
    auto self = shared_from_this();
    probe_timer_->async_wait(0u,
                             [self] { self->handle_symm_send_detect_packets_timeout(kBursts); });
}

void symm_nat_traverser::handle_symm_send_detect_packets_timeout(int bursts_left) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (closed_) return;
    if (bursts_left < 1) {
        if (probe_timer_) {
            probe_timer_->cancel();
            probe_timer_.reset();
        }
        result_callback report = on_result_;
        __close();
        if (report) report(shared_from_this(), false);
        return;
    }
    const char local = local_symmetric_ ? 'S' : 'P';
    const char remote = remote_symmetric_ ? 'S' : 'P';
    for (const probe_target& target :
         burst_targets(local_symmetric_, remote_symmetric_, calling_side_, remote_port_)) {
        std::shared_ptr<datagram_socket> socket = base_socket_;
        if (target.socket >= 0) {
            if (candidate_sockets_.size() < kCandidateSockets) {
                candidate_sockets_.resize(kCandidateSockets);
            }
            auto& slot = candidate_sockets_[target.socket];
            if (!slot) {
                slot = datagram_socket::create(service_, stack::nat::zindrok_get_host_ipv4(AF_INET),
                                               0);
                if (slot) {
                    std::weak_ptr<symm_nat_traverser> weak = weak_from_this();
                    std::weak_ptr<datagram_socket> weak_socket = slot;
                    slot->async_receive([weak, weak_socket](const buffer& packet, unsigned int ip,
                                                            unsigned short port) {
                        auto self = weak.lock();
                        auto receiving = weak_socket.lock();
                        if (self && receiving) {
                            self->handle_receive_from_candidate_socket(receiving, packet, ip, port);
                        }
                    });
                }
            }
            socket = slot;
        }
        if (!socket) continue;
        send_probe(socket, kDetect, remote_ip_, target.port);
        ZK_NET_LOG(kInfo, SYMM_FN("handle_symm_send_detect_packets_timeout"),
                   "SYMM TRAVERSAL (%s): %c->%c, send detect packet to predicted port %s:%u",
                   side(), local, remote, dotted(remote_ip_).c_str(),
                   static_cast<unsigned>(target.port));
    }
    auto self = shared_from_this();
    probe_timer_->async_wait(kBurstGapMs, [self, bursts_left] {
        self->handle_symm_send_detect_packets_timeout(bursts_left - 1);
    });
}

void symm_nat_traverser::send_probe(const std::shared_ptr<datagram_socket>& socket,
                                    std::uint16_t type, unsigned int ip, unsigned short port) {
    socket->async_send(type_buffer(type), ip, port);
}

void symm_nat_traverser::handle_receive_from_candidate_socket(
    const std::shared_ptr<datagram_socket>& socket, const buffer& packet, unsigned int ip,
    unsigned short port) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (closed_ || !socket) return;
    // Only the peer's NAT may open the path: a third host's probes are not it.
    if (ip != remote_ip_ || remote_ip_ == 0) {
        ZK_NET_LOG(kTrace, SYMM_FN("handle_receive_from_candidate_socket"),
                   "SYMM TRAVERSAL: dropped a probe packet from %s:%u, not the peer's address",
                   dotted(ip).c_str(), static_cast<unsigned>(port));
        return;
    }
    const std::optional<std::uint16_t> read = read_probe_type(packet);
    if (!read) return;
    const std::uint16_t type = *read;
    auto stop_probing = [this] {
        if (probe_timer_) {
            probe_timer_->cancel();
            probe_timer_.reset();
        }
    };
    if (type == kDetect) {
        ZK_NET_LOG(kInfo, SYMM_FN("handle_receive_from_candidate_socket"),
                   "SYMM TRAVERSAL: receive DETECT packet!!!, from %s:%u", dotted(ip).c_str(),
                   static_cast<unsigned>(port));
        send_probe(socket, kDetectResponse, ip, port);
        ZK_NET_LOG(kInfo, SYMM_FN("handle_receive_from_candidate_socket"),
                   "SYMM TRAVERSAL: send DETECT_REPONSE to %s:%u", dotted(ip).c_str(),
                   static_cast<unsigned>(port));
        stop_probing();
    } else if (type == kDetectResponse) {
        ZK_NET_LOG(kInfo, SYMM_FN("handle_receive_from_candidate_socket"),
                   "SYMM TRAVERSAL: receive DETECT_RESPONSE packet!!!, from %s:%u",
                   dotted(ip).c_str(), static_cast<unsigned>(port));
        stop_probing();
    } else if (type == kData) {
        // The path first, so that a handler that answers finds it.
        const bool first = !selected_socket_;
        if (first) {
            selected_socket_ = socket;
            selected_ip_ = ip;
            selected_port_ = port;
        }
        if (receive_handler_) {
            const receive_handler handler = receive_handler_;
            handler(packet.subbuffer(2));
        }
        if (first && on_result_) on_result_(shared_from_this(), true);
        return;
    }
    if (selected_socket_) return;
    selected_socket_ = socket;
    selected_ip_ = ip;
    selected_port_ = port;
    if (on_result_) on_result_(shared_from_this(), true);
}

// ---- the path ----

void symm_nat_traverser::async_send(buffers& packet) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (!selected_socket_) return;
    ZK_NET_LOG(kTrace, SYMM_FN("async_send"), "send packet through symm_nat_traverser");
    packet.push_front(type_buffer(kData));
    selected_socket_->async_send(packet, selected_ip_, selected_port_);
    packet.pop_front();
}

void symm_nat_traverser::set_receive_handler(receive_handler handler) {
    if (service_->in_service_thread()) return install_receive_handler(std::move(handler));
    auto self = shared_from_this();
    if (!service_->post_while_running(
            [self, handler] { self->install_receive_handler(handler); })) {
        ZK_NET_LOG(log::kError, SYMM_FN("set_receive_handler"),
                   "the network service has stopped, the call is dropped");
    }
}

void symm_nat_traverser::install_receive_handler(receive_handler handler) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (closed_) return;
    receive_handler_ = std::move(handler);
}

void symm_nat_traverser::close() {
    if (service_->in_service_thread()) return __close();
    auto self = shared_from_this();
    if (!service_->post_while_running([self] { self->__close(); })) {
        ZK_NET_LOG(log::kError, SYMM_FN("close"),
                   "the network service has stopped, the traverser cannot be closed on it");
    }
}

void symm_nat_traverser::__close() {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    closed_ = true;
    if (resolver_) {
        resolver_->cancel();
        resolver_.reset();
    }
    channel_.reset();
    if (base_socket_) base_socket_->close();
    base_socket_.reset();
    for (auto& socket : candidate_sockets_) {
        if (socket) socket->close();
    }
    candidate_sockets_.clear();
    if (selected_socket_) selected_socket_->close();
    selected_socket_.reset();
    if (probe_timer_) {
        probe_timer_->cancel();
        probe_timer_.reset();
    }
    receive_handler_ = nullptr;
    on_result_ = nullptr;
}

}  // namespace zindrok::network
