// The ICE agent's handling of what reaches its transports: checks, answers,
// indications and the peer's payloads, on its own socket and through the
// relay. Properties: only non-STUN datagrams from a known peer address reach
// the receiver, with exactly their bytes; a Binding request that is not
// signed with the agent's password under its user fragment never makes its
// sender known. Fake time moves 20 ms after each datagram, so the agent's
// checks, retransmissions and time-outs run along.
//
// Input: records of one flags byte (bit 0: through the relay; bits 1-2: sent
// by the known peer (0) or by stranger 1-3), a 16-bit big-endian length and
// that many bytes.
#include <arpa/inet.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_base/sys/clock.h"
#include "fuzz/fuzz_support.h"
#include "stack/nat/ice_agent.h"
#include "stack/net/io_queue.h"
#include "stack/net/timer_heap.h"

namespace {

using namespace stack::nat;

constexpr const char* kUfrag = "fuzz";
constexpr const char* kPwd = "fuzzpassword";

struct Setup {
    std::unique_ptr<stack::net::IoQueue> queue;
    stack::net::TimerHeap timers;
    zindrok::pr::fake_clock clock;
    Setup() {
        fuzz::QuietLogging();
        clock.install();
        stack::net::IoQueue::create(&queue);
    }
};

StunAddress source(int index) {
    // The known peer is the discard port, so the agent's answers go nowhere.
    return index == 0 ? StunAddress::ipv4(INADDR_LOOPBACK, 9)
                      : StunAddress::ipv4(INADDR_LOOPBACK, static_cast<std::uint16_t>(19 + index));
}

bool authentic_check(const std::uint8_t* data, std::size_t size) {
    StunMessage m;
    if (decode(data, size, &m, kPwd) != StunStatus::kOk || m.type != kBindingRequest) {
        return false;
    }
    const auto username = m.string(attr::kUsername);
    return username && username->rfind(std::string(kUfrag) + ":", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    IceConfig config;
    config.stun.io_queue = setup.queue.get();
    config.stun.timer_heap = &setup.timers;
    config.bound_address = StunAddress::ipv4(INADDR_LOOPBACK, 0).to_sockaddr();
    std::shared_ptr<IceAgent> agent;
    bool gathered = false;
    if (IceAgent::create(
            config,
            [&](IceAgent::Operation op, int) { gathered |= op == IceAgent::Operation::kGathering; },
            &agent) != 0) {
        return 0;
    }
    setup.timers.poll(zindrok::pr::steady_ms());
    FUZZ_CHECK(gathered, "gathering without servers did not end at once");
    agent->init_session(IceAgent::Role::kControlled, kUfrag, kPwd);
    IceCandidate peer;
    peer.address = peer.base = source(0);
    peer.foundation = "peer";
    peer.priority = ice_candidate_priority(IceCandidateType::kHost, 65535);
    agent->start_checks("peer", "peerpassword", {peer});

    std::set<int> made_known = {0};  // sources that sent an authentic check
    int delivered = 0;
    std::vector<std::uint8_t> expected;
    StunAddress expected_from;
    agent->set_receiver([&](const std::uint8_t* d, std::size_t n, const StunAddress& from) {
        ++delivered;
        FUZZ_CHECK(std::vector<std::uint8_t>(d, d + n) == expected, "wrong payload");
        FUZZ_CHECK(from == expected_from, "wrong sender");
    });
    std::size_t at = 0;
    while (at + 3 <= size) {
        const int flags = data[at];
        const std::size_t length = static_cast<std::size_t>(data[at + 1] << 8 | data[at + 2]);
        at += 3;
        if (length > size - at) break;
        const std::uint8_t* bytes = data + at;
        at += length;
        const int transport = flags & 1;
        const int sender = (flags >> 1) & 3;
        const bool stun = length >= 20 && (bytes[0] & 0xC0) == 0 && bytes[4] == 0x21 &&
                          bytes[5] == 0x12 && bytes[6] == 0xA4 && bytes[7] == 0x42;
        expected.assign(bytes, bytes + length);
        expected_from = source(sender);
        const int before = delivered;
        agent->handle_datagram(transport, bytes, length, source(sender));
        if (stun) {
            FUZZ_CHECK(delivered == before, "a STUN message reached the receiver");
            if (authentic_check(bytes, length)) made_known.insert(sender);
        } else if (made_known.count(sender) == 0) {
            FUZZ_CHECK(delivered == before, "data from a stranger reached the receiver");
        }
        setup.clock.advance(20);
        setup.timers.poll(zindrok::pr::steady_ms());
        setup.queue->poll(0);
    }
    // A stranger that never sent an authentic check is still unknown.
    for (int sender = 1; sender <= 3; ++sender) {
        if (made_known.count(sender) != 0) continue;
        const std::uint8_t probe[] = {'x'};
        expected.assign(probe, probe + 1);
        expected_from = source(sender);
        const int before = delivered;
        agent->handle_datagram(0, probe, 1, source(sender));
        FUZZ_CHECK(delivered == before, "a stranger became a peer without the password");
    }
    agent->close();
    setup.timers.clear();
    return 0;
}
