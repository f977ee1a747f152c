#include "client_core/common/network/ice_session.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <utility>

#include "client_core/common/network/dns_resolver.h"
#include "client_core/common/network/ice_candidate_description.h"
#include "client_core/common/network/network_log.h"
#include "client_core/common/network/poll_thread.h"
#include "client_core/common/network/udp_proxy_over_tcp_client.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/session/account/config/environment_config.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::network {
namespace {

using log::kError;
using log::kInfo;
using log::kTrace;
using log::kWarn;
using stack::nat::IceAgent;
using stack::nat::IceCandidate;
using stack::nat::IceCandidateType;

#define ICE_FN(name) "zindrok::network::ice::" name
#define ICE_HERE(name) ZK_NET_LOG(kTrace, ICE_FN(name), "HERE: %s:%s:%d", __FILE__, name, __LINE__)

// "host:port" with a host and a decimal port from 1 to 65535; false when
// there is no colon, and false with a warning for an empty host or any other
// port text: the server's text is not trusted to hold a port that fits.
bool parse_host_port(const std::string& text, std::string& host, unsigned short& port) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const char* const first = text.data() + colon + 1;
    const char* const last = text.data() + text.size();
    unsigned long number = 0;
    const auto [stop, error] = std::from_chars(first, last, number);
    if (colon == 0 || error != std::errc() || stop != last || number == 0 || number > 65535) {
        ZK_NET_LOG(kWarn, ICE_FN("parse_host_port"),
                   "relay server \"%s\": no host, or no port from 1 to 65535", text.c_str());
        return false;
    }
    host = text.substr(0, colon);
    port = static_cast<unsigned short>(number);
    return true;
}

void report_proto(const char* proto) {
    if (auto collector = stats_collector::get_instance()) collector->set_proto(proto);
}

}  // namespace

ice::relay_address ice::split_relay_server(const std::string& text) {
    relay_address out;
    out.host1 = text;
    const auto comma = text.find(',');
    if (comma == std::string::npos) {
        out.port1 = kDefaultRelayPort;
        return out;
    }
    std::string host;
    unsigned short port = 0;
    if (!parse_host_port(text.substr(0, comma), host, port)) return out;
    out.host1 = host;
    out.port1 = port;
    if (parse_host_port(text.substr(comma + 1), host, port)) {
        out.host2 = host;
        out.port2 = port;
    }
    return out;
}

std::shared_ptr<ice> ice::create(std::shared_ptr<network_service> service,
                                 const std::string& relay_server, const std::string& relay_auth,
                                 bool testing_relay) {
    std::shared_ptr<ice> session(
        new ice(std::move(service), relay_server, relay_auth, testing_relay));
    session->weak_self_ = session;
    return session;
}

ice::ice(std::shared_ptr<network_service> service, const std::string& relay_server,
         const std::string& relay_auth, bool testing_relay)
    : net_object(std::move(service)),
      relay_server_(relay_server),
      relay_auth_(relay_auth),
      testing_relay_(testing_relay) {}

ice::~ice() {
    if (resolver_) resolver_->cancel();
    if (agent_) agent_->close();
}

void ice::async_initalize(created_handler on_created, proto_type proto, bool relay_enabled) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    on_created_ = std::move(on_created);
    state_ = initialising;

    relay_address relay = split_relay_server(relay_server_);
    if (relay.host1 == "0.0.0.0") {
        relay.host1 = util::EnvironmentConfig::getStunServer();
        relay.port1 = kDefaultRelayPort;
        ZK_NET_LOG(
            kError, ICE_FN("async_initalize"),
            "TURN SERVER IS SET TO INVALID IP 0.0.0.0, RESET IT TO DEFAULT TURN SERVER %s:%u",
            relay.host1.c_str(), static_cast<unsigned>(kDefaultRelayPort));
        ZK_NET_LOG(kError, ICE_FN("async_initalize"), "ALSO CLEAR THE TURN AUTH");
        relay_auth_.clear();
    }
    if (relay_auth_.empty()) {
        ZK_NET_LOG(kError, ICE_FN("async_initalize"),
                   "TURN AUTH IS EMPTY, WON'T PUT AUTH INTO TURN REQUEST!!!");
    }

    in_addr proxy{};
    if (proto != TCP || relay.host2.empty() ||
        inet_pton(AF_INET, relay.host2.c_str(), &proxy) != 1) {
        set_udp_proxy(false, 0, 0);
        ZK_NET_LOG(kInfo, ICE_FN("async_initalize"), "Proto to use: UDP");
        report_proto("UDP");
    } else {
        set_udp_proxy(true, ntohl(proxy.s_addr), relay.port2);
        ZK_NET_LOG(kWarn, ICE_FN("async_initalize"), "Proto to use: TCP");
        report_proto("TCP");
    }
    ZK_NET_LOG(kWarn, ICE_FN("async_initalize"), "TURN Server used is %s:%u,%s:%u",
               relay.host1.c_str(), static_cast<unsigned>(relay.port1), relay.host2.c_str(),
               static_cast<unsigned>(relay.port2));

    relay_enabled_ = relay_enabled;
    keep_alive_self_ = shared_from_this();
    // The agent takes the servers as addresses; names are looked up off the
    // poll thread first.
    if (resolver_) resolver_->cancel();
    resolver_ = dns_resolver::create(service_);
    std::weak_ptr<ice> weak = weak_self_;
    resolver_->async_resolve(relay.host1, [weak, relay](const std::vector<unsigned int>& ips) {
        auto self = weak.lock();
        if (!self || self->state_ != initialising || self->agent_) return;
        if (ips.empty()) {
            ZK_NET_LOG(kError, ICE_FN("async_initalize"), "cannot resolve the relay server %s",
                       relay.host1.c_str());
            self->fail_creation();
            return;
        }
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(ips.front());
        server.sin_port = htons(relay.port1);
        self->create_agent(relay, server);
    });
}

void ice::create_agent(const relay_address& relay, std::optional<sockaddr_in> server) {
    (void)relay;
    stack::nat::IceConfig config;
    config.stun.io_queue = &service_->io_queue();
    config.stun.timer_heap = &service_->timer_heap();
    config.stun.options = 0;
    config.stun.rto_ms = 500;
    config.stun.response_cache_ms = 10000;
    config.stun_server = server;
    config.turn_server = server;
    config.turn_credential.username = util::EnvironmentConfig::getStunUsername();
    config.turn_credential.password = util::EnvironmentConfig::getStunPassword();
    config.turn_credential.vemba_auth = relay_auth_;
    config.bound_address = bound_address_;
    config.max_host_candidates = 64;
    config.nominated_check_delay_ms = 2000;
    config.controlled_wait_ms = 10000;
    config.keep_alive_ms = 15000;
    config.name = "ice";

    std::weak_ptr<ice> weak = weak_self_;
    std::shared_ptr<IceAgent> agent;
    const int status = IceAgent::create(
        config,
        [weak](IceAgent::Operation operation, int result) {
            on_agent_complete(weak, operation, result);
        },
        &agent);
    if (status != 0 || !agent) {
        fail_creation();
        return;
    }
    agent->set_receiver(
        [weak](const std::uint8_t* data, std::size_t size, const stack::nat::StunAddress& from) {
            if (auto self = weak.lock()) self->on_agent_data(data, size, from);
        });
    agent_ = std::move(agent);
}

void ice::fail_creation() {
    ZK_NET_LOG(kError, ICE_FN("async_initalize"),
               "Create ICE FAILS. It might be caused by no network available");
    state_ = creation_failed;
    if (on_created_) {
        created_handler handler = std::move(on_created_);
        service_->post([handler] { handler(false, ""); });
    }
    on_created_ = nullptr;
}

void ice::on_agent_complete(const std::weak_ptr<ice>& weak, IceAgent::Operation operation,
                            int status) {
    ICE_HERE("on_pj_ice_complete");
    auto self = weak.lock();
    if (!self) return;
    if (self->state_ == closed) {
        ZK_NET_LOG(kWarn, ICE_FN("on_pj_ice_complete"),
                   "PJ ICE callback after it is closed, ignore this event");
        return;
    }
    if (operation == IceAgent::Operation::kGathering) {
        ICE_HERE("on_pj_ice_complete");
        self->handle_ice_create_complete(status);
    } else {
        ICE_HERE("on_pj_ice_complete");
        self->handle_ice_negotiation_complete(status);
    }
    self->service_->__run_handlers();
}

void ice::handle_ice_create_complete(int status) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    created_handler handler = std::move(on_created_);
    on_created_ = nullptr;
    if (status != 0) {
        state_ = creation_failed;
        if (handler) handler(false, "");
        return;
    }
    state_ = created;
    const std::string ufrag = stack::nat::random_ice_text(32).substr(0, credential_length::ufrag);
    const std::string pwd = stack::nat::random_ice_text(32).substr(0, credential_length::pwd);
    // The checks leave only from the candidates offered: a channel without
    // the relay that checked from its relayed candidate too would come up
    // through the relay (the peer learning that address as peer-reflexive)
    // and be taken for a direct one.
    const bool testing_relay = testing_relay_, relay_enabled = relay_enabled_;
    agent_->set_local_filter([testing_relay, relay_enabled](const IceCandidate& candidate) {
        const bool is_relayed = candidate.type == IceCandidateType::kRelayed;
        if (testing_relay) return !relay_enabled || is_relayed;
        return relay_enabled || !is_relayed;
    });
    agent_->init_session(IceAgent::Role::kControlled, ufrag, pwd);

    std::vector<IceCandidate> kept;
    const auto& gathered = agent_->local_candidates();
    for (std::size_t i = 0; i < gathered.size() && i < kMaxDescriptionCandidates; ++i) {
        const IceCandidate& candidate = gathered[i];
        if (candidate.component_id != 1) continue;
        const bool is_relayed = candidate.type == IceCandidateType::kRelayed;
        if (testing_relay_) {
            ZK_NET_LOG(kWarn, ICE_FN("handle_ice_create_complete"),
                       "!!! TURN_TESTING_RELAY ENABLED, SO ONLY USE RELAY CANDIDATES");
            if (relay_enabled_ && !is_relayed) continue;
        } else if (!relay_enabled_ && is_relayed) {
            ZK_NET_LOG(
                kWarn, ICE_FN("handle_ice_create_complete"),
                "Ignore the following candidate, since A) now is on 3G and there is "
                "reflexible address detected [OR] B) relay candidate is explicitly disabled");
            continue;
        }
        kept.push_back(candidate);
    }
    ZK_NET_LOG(kWarn, ICE_FN("handle_ice_create_complete"), "Valid local P2P candidate nubmer %zu",
               kept.size());
    std::string description;
    if (!build_candidate_description(ufrag, pwd, kept, description)) {
        state_ = creation_failed;
        if (handler) handler(false, "");
        return;
    }
    if (handler) handler(true, description);
}

void ice::async_start(bool controlling, const std::string& remote_description,
                      negotiated_handler on_negotiated) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (state_ != created) return;
    on_negotiated_ = std::move(on_negotiated);
    state_ = negotiating;
    CandidateDescription remote;
    parse_candidate_description(remote_description, remote);
    remote_candidates_ = std::move(remote.candidates);
    if (controlling) agent_->set_role(IceAgent::Role::kControlling);
    agent_->start_checks(remote.ufrag, remote.pwd, remote_candidates_);
}

void ice::handle_ice_negotiation_complete(int status) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    negotiated_handler handler = std::move(on_negotiated_);
    on_negotiated_ = nullptr;
    if (status != 0) {
        ICE_HERE("handle_ice_negotiation_complete");
        agent_->stop_session();
        state_ = created;
        if (handler) handler(false, none);
        return;
    }
    ICE_HERE("handle_ice_negotiation_complete");
    state_ = connected;
    connection_type type = none;
    if (const auto pair = agent_->valid_pair()) {
        type = pair->local.type == IceCandidateType::kRelayed ||
                       pair->remote.type == IceCandidateType::kRelayed
                   ? relayed
                   : direct;
    }
    if (handler) handler(true, type);
}

void ice::set_receive_handler(receive_handler handler) { on_receive_ = std::move(handler); }

void ice::async_send(const buffers& packet) {
    VEMBA_DCHECK_THREAD(on_poll_thread(service_));
    if (state_ != connected) {
        ZK_NET_LOG(kError, ICE_FN("async_send"),
                   "Wrong status in ice::async_send, status %u, skip sending", state_);
        return;
    }
    std::string block;
    for (const buffer& piece : packet) block.append(piece.data(), piece.size());
    agent_->send(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
    ZK_NET_LOG(kTrace, ICE_FN("async_send"), "packet sent, size %zu", block.size());
}

void ice::on_agent_data(const std::uint8_t* data, std::size_t size,
                        const stack::nat::StunAddress& from) {
    ZK_NET_LOG(kTrace, ICE_FN("on_pj_rx_data"), "packet received, size %lu, ice src addr %s",
               static_cast<unsigned long>(size), from.to_string().c_str());
    if (on_receive_) on_receive_(buffer(reinterpret_cast<const char*>(data), size));
    service_->__run_handlers();
}

void ice::stop() {
    if (agent_) agent_->stop_session();
    state_ = closed;
}

void ice::close() {
    ICE_HERE("close");
    on_created_ = nullptr;
    on_negotiated_ = nullptr;
    on_receive_ = nullptr;
    // Dropped last: it may hold the only reference to this session.
    std::shared_ptr<ice> self = std::move(keep_alive_self_);
    if (resolver_) {
        resolver_->cancel();
        resolver_.reset();
    }
    if (agent_) {
        agent_->stop_session();
        agent_->close();
        agent_.reset();
    }
    relay_enabled_ = false;
    state_ = closed;
}

}  // namespace zindrok::network
