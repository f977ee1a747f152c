// turn_probe SERVER PORT USER PASSWORD PEER_IP PEER_PORT [--token T] [--rto MS] [--log]
//            [--udp-proxy IP:PORT]
// Takes a TURN allocation on SERVER:PORT with the long-term credential
// USER/PASSWORD (and the relay token T), refreshes it, permits PEER, relays
// one datagram to it in a Send indication and one over a bound channel, and
// expects each to come back (the peer is an echo server); then releases the
// allocation. With --udp-proxy the TURN socket is tunnelled through that
// UDP-over-TCP relay. It runs as the program does: on the network service,
// with the start-up's socket hooks. Prints one line per step; --log writes
// the stack's and the network layer's log to standard error. Exit status 0 when every step worked,
// 1 on a failure (its text on standard error), 2 on a usage error.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_base/sys/clock.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/udp_proxy_over_tcp_client.h"
#include "stack/nat/turn_client.h"

namespace {

using stack::nat::StunAddress;
using stack::nat::TurnClient;
using zindrok::network::network_service;

int usage() {
    std::fprintf(stderr,
                 "usage: turn_probe SERVER PORT USER PASSWORD PEER_IP PEER_PORT [--token T] "
                 "[--rto MS] [--log] [--udp-proxy IP:PORT]\n");
    return 2;
}

// Runs `work` on the poll thread; it gets a setter for the result, which it
// calls (there or later) exactly once. Waits up to a minute for the result.
std::optional<std::pair<int, std::string>> on_poll(
    const std::shared_ptr<network_service>& service,
    const std::function<void(std::function<void(int, const std::string&)>)>& work) {
    auto result = std::make_shared<std::promise<std::pair<int, std::string>>>();
    auto future = result->get_future();
    service->post([work, result] {
        work([result](int status, const std::string& text) { result->set_value({status, text}); });
    });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
    return future.get();
}

bool step(const std::shared_ptr<network_service>& service, const char* what,
          const std::function<void(TurnClient::Done)>& start) {
    auto result = on_poll(service, start);
    if (!result) {
        std::fprintf(stderr, "turn_probe: %s: no result\n", what);
        return false;
    }
    if (result->first != 0) {
        std::fprintf(stderr, "turn_probe: %s failed (status %d): %s\n", what, result->first,
                     result->second.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) return usage();
    stack::nat::StunConfig config;
    stack::nat::StunCredential credential;
    credential.username = argv[3];
    credential.password = argv[4];
    bool log = false;
    in_addr proxy_ip{};
    int proxy_port = 0;
    for (int i = 7; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0) {
            log = true;
        } else if (std::strcmp(argv[i], "--token") == 0 && i + 1 < argc) {
            credential.vemba_auth = argv[++i];
        } else if (std::strcmp(argv[i], "--rto") == 0 && i + 1 < argc) {
            config.rto_ms = std::atoi(argv[++i]);
            if (config.rto_ms <= 0) return usage();
        } else if (std::strcmp(argv[i], "--udp-proxy") == 0 && i + 1 < argc) {
            const std::string value = argv[++i];
            const auto colon = value.find(':');
            if (colon == std::string::npos ||
                inet_pton(AF_INET, value.substr(0, colon).c_str(), &proxy_ip) != 1) {
                return usage();
            }
            proxy_port = std::atoi(value.c_str() + colon + 1);
            if (proxy_port <= 0 || proxy_port > 65535) return usage();
        } else {
            return usage();
        }
    }
    const int port = std::atoi(argv[2]);
    const int peer_port = std::atoi(argv[6]);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    in_addr peer_ip{};
    if (port <= 0 || port > 65535 || peer_port <= 0 || peer_port > 65535 ||
        inet_pton(AF_INET, argv[1], &server.sin_addr) != 1 ||
        inet_pton(AF_INET, argv[5], &peer_ip) != 1) {
        return usage();
    }
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    const StunAddress peer =
        StunAddress::ipv4(ntohl(peer_ip.s_addr), static_cast<std::uint16_t>(peer_port));

    zindrok::pr::initialize();
    zindrok::log::initialize([log](const std::string& key) {
        if (key != "log.config") return std::string();
        return std::string(log ? "pj=trace,network=info,writer=stderr" : "all=fatal,writer=stderr");
    });
    zindrok::network::install_activesock_hooks();
    if (!zindrok::network::initialize()) {
        std::fprintf(stderr, "turn_probe: no network service\n");
        return 1;
    }
    auto service = network_service::get_instance();
    config.io_queue = &service->io_queue();
    config.timer_heap = &service->timer_heap();

    std::shared_ptr<TurnClient> client;
    std::promise<void> echoed;
    std::string expected, received;
    StunAddress received_from;
    bool waiting = false;
    auto made = on_poll(service, [&](auto done) {
        if (proxy_port != 0) {
            zindrok::network::set_udp_proxy(true, ntohl(proxy_ip.s_addr),
                                            static_cast<unsigned short>(proxy_port));
        }
        const int status = TurnClient::create(config, server, credential, "turn_probe", &client);
        if (client) {
            client->set_data_handler(
                [&](const StunAddress& from, const std::uint8_t* data, std::size_t size) {
                    received.assign(reinterpret_cast<const char*>(data), size);
                    received_from = from;
                    if (waiting && received == expected) {
                        waiting = false;
                        echoed.set_value();
                    }
                });
        }
        done(status, "");
    });
    if (!made || made->first != 0) {
        std::fprintf(stderr, "turn_probe: no TURN client (status %d)\n", made ? made->first : -1);
        zindrok::network::shutdown();
        return 1;
    }
    auto echo = [&](const char* how, const std::string& text) {
        echoed = std::promise<void>();
        auto arrived = echoed.get_future();
        on_poll(service, [&](auto done) {
            expected = text;
            waiting = true;
            done(client->send_to(peer, reinterpret_cast<const std::uint8_t*>(text.data()),
                                 text.size()),
                 "");
        });
        if (arrived.wait_for(std::chrono::seconds(30)) != std::future_status::ready ||
            !(received_from == peer)) {
            std::fprintf(stderr, "turn_probe: no echo %s\n", how);
            return false;
        }
        std::printf("echo %s: %s\n", how, text.c_str());
        return true;
    };

    const bool ok = [&] {
        if (!step(service, "allocation", [&](TurnClient::Done d) { client->allocate(d); })) {
            return false;
        }
        std::printf("allocated %s mapped %s lifetime %u\n", client->relayed().to_string().c_str(),
                    client->mapped().to_string().c_str(), client->lifetime());
        if (!step(service, "refresh", [&](TurnClient::Done d) { client->refresh(300, d); })) {
            return false;
        }
        std::printf("refreshed lifetime %u\n", client->lifetime());
        if (!step(service, "permission",
                  [&](TurnClient::Done d) { client->create_permission(peer, d); })) {
            return false;
        }
        std::printf("permitted %s\n", peer.to_string().c_str());
        if (!echo("by indication", "hello by indication")) return false;
        if (!step(service, "channel bind",
                  [&](TurnClient::Done d) { client->channel_bind(peer, d); })) {
            return false;
        }
        std::uint16_t channel = 0;
        on_poll(service, [&](auto done) {
            channel = client->channel_of(peer);
            done(0, "");
        });
        std::printf("channel 0x%04X\n", channel);
        if (!echo("by channel", "hello by channel")) return false;
        if (!step(service, "release", [&](TurnClient::Done d) { client->refresh(0, d); })) {
            return false;
        }
        std::printf("released\n");
        return true;
    }();
    std::fflush(stdout);
    on_poll(service, [&](auto done) {
        client->close();
        client.reset();
        done(0, "");
    });
    zindrok::network::shutdown();
    return ok ? 0 : 1;
}
