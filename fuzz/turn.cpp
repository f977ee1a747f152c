// The TURN client's handling of what its server sends: responses, Data
// indications and ChannelData. Properties: nothing but a well-formed Data
// indication from the server reaches the data handler, and it gets exactly
// the indication's peer and DATA bytes.
//
// Input: datagrams separated by 0xFF bytes, each as the server sends it.
#include <arpa/inet.h>

#include <memory>

#include "fuzz/fuzz_support.h"
#include "stack/nat/turn_client.h"
#include "stack/net/io_queue.h"
#include "stack/net/timer_heap.h"

namespace {

using namespace stack::nat;

struct Setup {
    std::unique_ptr<stack::net::IoQueue> queue;
    stack::net::TimerHeap timers;
    Setup() {
        fuzz::QuietLogging();
        stack::net::IoQueue::create(&queue);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    StunConfig config;
    config.io_queue = setup.queue.get();
    config.timer_heap = &setup.timers;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(0x7F000001);
    server.sin_port = htons(3478);
    std::shared_ptr<TurnClient> client;
    StunCredential credential{"user", "token", "password"};
    if (TurnClient::create(config, server, credential, "fuzz", &client) != 0) return 0;
    client->allocate([](int, const std::string&) {});

    for (std::string_view piece : fuzz::SplitPieces(fuzz::AsText(data, size))) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
        StunMessage expected;
        std::optional<StunAddress> peer;
        const StunAttribute* payload = nullptr;
        if (decode(bytes, piece.size(), &expected) == StunStatus::kOk &&
            expected.type == (kData | kClassIndication)) {
            peer = expected.address(attr::kXorPeerAddress);
            payload = expected.find(attr::kData);
        }
        int delivered = 0;
        client->set_data_handler(
            [&](const StunAddress& from, const std::uint8_t* d, std::size_t n) {
                ++delivered;
                FUZZ_CHECK(peer && payload, "data delivered from something not a Data indication");
                FUZZ_CHECK(from == *peer, "wrong peer");
                FUZZ_CHECK(std::vector<std::uint8_t>(d, d + n) == payload->value, "wrong data");
            });
        client->handle_datagram(bytes, piece.size(), server);
        FUZZ_CHECK(delivered == ((peer && payload) ? 1 : 0), "Data indication not delivered");
        // From anyone else, nothing is looked at.
        sockaddr_in stranger = server;
        stranger.sin_port = htons(3479);
        client->set_data_handler([&](const StunAddress&, const std::uint8_t*, std::size_t) {
            FUZZ_CHECK(false, "data delivered from a stranger");
        });
        client->handle_datagram(bytes, piece.size(), stranger);
    }
    client->close();
    setup.timers.clear();
    return 0;
}
