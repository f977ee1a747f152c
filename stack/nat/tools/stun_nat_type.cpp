// stun_nat_type HOST PORT [--rto MS]
// Runs the classic NAT type test against the STUN server HOST:PORT (HOST a
// name or dotted address), prints the type's display name on one line and
// the mapped address a.b.c.d:port on the next. Exit status 0 when the test
// gave a result, 1 when it failed, 2 on a usage error.
#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "client_base/sys/clock.h"
#include "stack/nat/nat_type_test.h"
#include "stack/net/io_queue.h"
#include "stack/net/timer_heap.h"

namespace {

struct Outcome {
    bool done = false;
    stack::nat::NatTestResult result;
};

void on_result(void* user_data, const stack::nat::NatTestResult& result) {
    auto* outcome = static_cast<Outcome*>(user_data);
    outcome->result = result;
    outcome->done = true;
}

bool resolve(const char* host, in_addr* out) {
    if (inet_pton(AF_INET, host, out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: stun_nat_type HOST PORT [--rto MS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) return usage();
    stack::nat::StunConfig config;
    const int port = std::atoi(argv[2]);
    if (port <= 0 || port > 65535) return usage();
    if (argc == 5) {
        if (std::strcmp(argv[3], "--rto") != 0) return usage();
        config.rto_ms = std::atoi(argv[4]);
        if (config.rto_ms <= 0) return usage();
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (!resolve(argv[1], &server.sin_addr)) {
        std::fprintf(stderr, "stun_nat_type: cannot resolve %s\n", argv[1]);
        return 1;
    }

    std::unique_ptr<stack::net::IoQueue> queue;
    if (stack::net::IoQueue::create(&queue) != 0) {
        std::fprintf(stderr, "stun_nat_type: no I/O queue\n");
        return 1;
    }
    stack::net::TimerHeap timers;
    config.io_queue = queue.get();
    config.timer_heap = &timers;

    Outcome outcome;
    if (int status = stack::nat::detect_nat_type(server, config, &outcome, &on_result);
        status != 0) {
        std::fprintf(stderr, "stun_nat_type: the test did not start (status %d)\n", status);
        return 1;
    }
    while (!outcome.done) {
        const int64_t now = zindrok::pr::steady_ms();
        int wait_ms = 1000;
        if (auto next = timers.earliest_time()) {
            wait_ms = static_cast<int>(std::clamp<int64_t>(*next - now, 0, 1000));
        }
        queue->poll(wait_ms);
        timers.poll(zindrok::pr::steady_ms());
    }
    std::printf("%s\n", outcome.result.type_name);
    const auto& mapped = outcome.result.mapped;
    if (mapped.port != 0) std::printf("%s\n", mapped.to_string().c_str());
    if (outcome.result.status != 0) {
        std::fprintf(stderr, "stun_nat_type: %s\n", outcome.result.status_text.c_str());
        return 1;
    }
    return 0;
}
