// turn_probe SERVER PORT USER PASSWORD PEER_IP PEER_PORT [--token T] [--rto MS] [--log]
// Takes a TURN allocation on SERVER:PORT with the long-term credential
// USER/PASSWORD (and the relay token T), refreshes it, permits PEER, relays
// one datagram to it in a Send indication and one over a bound channel, and
// expects each to come back (the peer is an echo server); then releases the
// allocation. Prints one line per step; --log writes the stack's log to
// standard error. Exit status 0 when every step worked, 1 on a failure (its
// text on standard error), 2 on a usage error.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "stack/nat/turn_client.h"
#include "stack/net/io_queue.h"
#include "stack/net/timer_heap.h"

namespace {

using stack::nat::StunAddress;
using stack::nat::TurnClient;

int usage() {
    std::fprintf(stderr,
                 "usage: turn_probe SERVER PORT USER PASSWORD PEER_IP PEER_PORT [--token T] "
                 "[--rto MS] [--log]\n");
    return 2;
}

struct Probe {
    stack::net::IoQueue* queue = nullptr;
    stack::net::TimerHeap* timers = nullptr;

    // Polls until `ready()` or `limit_ms` of the clock have passed.
    bool run_until(const std::function<bool()>& ready, std::int64_t limit_ms) {
        const std::int64_t end = zindrok::pr::deadline_after(limit_ms);
        while (!ready()) {
            const std::int64_t now = zindrok::pr::steady_ms();
            if (now >= end) return false;
            std::int64_t wait = end - now;
            if (auto next = timers->earliest_time()) wait = std::min(wait, *next - now);
            queue->poll(static_cast<int>(std::clamp<std::int64_t>(wait, 0, 200)));
            timers->poll(zindrok::pr::steady_ms());
        }
        return true;
    }

    // Runs one client step and waits for its completion.
    bool step(const char* what, const std::function<void(TurnClient::Done)>& start) {
        std::optional<std::pair<int, std::string>> result;
        start([&result](int status, const std::string& text) { result.emplace(status, text); });
        if (!run_until([&] { return result.has_value(); }, 60000)) {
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
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) return usage();
    stack::nat::StunConfig config;
    stack::nat::StunCredential credential;
    credential.username = argv[3];
    credential.password = argv[4];
    bool log = false;
    for (int i = 7; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0) {
            log = true;
        } else if (std::strcmp(argv[i], "--token") == 0 && i + 1 < argc) {
            credential.vemba_auth = argv[++i];
        } else if (std::strcmp(argv[i], "--rto") == 0 && i + 1 < argc) {
            config.rto_ms = std::atoi(argv[++i]);
            if (config.rto_ms <= 0) return usage();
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

    if (log) {
        zindrok::log::initialize([](const std::string& key) {
            return key == "log.config" ? std::string("pj=trace,writer=stderr") : std::string();
        });
    }

    std::unique_ptr<stack::net::IoQueue> queue;
    if (stack::net::IoQueue::create(&queue) != 0) {
        std::fprintf(stderr, "turn_probe: no I/O queue\n");
        return 1;
    }
    stack::net::TimerHeap timers;
    config.io_queue = queue.get();
    config.timer_heap = &timers;
    Probe probe{queue.get(), &timers};

    std::shared_ptr<TurnClient> client;
    if (int status = TurnClient::create(config, server, credential, "turn_probe", &client);
        status != 0) {
        std::fprintf(stderr, "turn_probe: no TURN client (status %d)\n", status);
        return 1;
    }
    std::string received;
    StunAddress received_from;
    client->set_data_handler(
        [&](const StunAddress& from, const std::uint8_t* data, std::size_t size) {
            received.assign(reinterpret_cast<const char*>(data), size);
            received_from = from;
        });
    auto echo = [&](const char* how, const std::string& text) {
        received.clear();
        client->send_to(peer, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (!probe.run_until([&] { return !received.empty(); }, 5000) || received != text ||
            !(received_from == peer)) {
            std::fprintf(stderr, "turn_probe: no echo %s\n", how);
            return false;
        }
        std::printf("echo %s: %s\n", how, received.c_str());
        return true;
    };

    if (!probe.step("allocation", [&](TurnClient::Done d) { client->allocate(d); })) return 1;
    std::printf("allocated %s mapped %s lifetime %u\n", client->relayed().to_string().c_str(),
                client->mapped().to_string().c_str(), client->lifetime());
    if (!probe.step("refresh", [&](TurnClient::Done d) { client->refresh(300, d); })) return 1;
    std::printf("refreshed lifetime %u\n", client->lifetime());
    if (!probe.step("permission",
                    [&](TurnClient::Done d) { client->create_permission(peer, d); })) {
        return 1;
    }
    std::printf("permitted %s\n", peer.to_string().c_str());
    if (!echo("by indication", "hello by indication")) return 1;
    if (!probe.step("channel bind", [&](TurnClient::Done d) { client->channel_bind(peer, d); })) {
        return 1;
    }
    std::printf("channel 0x%04X\n", client->channel_of(peer));
    if (!echo("by channel", "hello by channel")) return 1;
    if (!probe.step("release", [&](TurnClient::Done d) { client->refresh(0, d); })) return 1;
    std::printf("released\n");
    client->close();
    return 0;
}
