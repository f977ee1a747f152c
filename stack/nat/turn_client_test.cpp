// The TURN client against a scripted server on loopback, one thread and fake
// time: the credential exchange (401, 438, a refused password), the order of
// the credential attributes with the relay token, and the refresh schedule.
// The real server (coturn) is met in tests/nat.
#include "stack/nat/turn_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "client_base/sys/clock.h"
#include "stack/nat/rfc5769_test_support.h"
#include "stack/net/io_queue.h"
#include "stack/net/status.h"
#include "stack/net/timer_heap.h"

namespace stack::nat {
namespace {

// Answers each request with the next scripted reply (made from the request).
class ScriptedServer : public net::ActiveSocket::Handler {
  public:
    using Reply = std::function<StunMessage(const StunMessage& request)>;

    explicit ScriptedServer(net::IoQueue& queue) {
        EXPECT_EQ(net::ActiveSocket::create_udp(queue, INADDR_LOOPBACK, 0, this, &socket_), 0);
        socket_->start_recvfrom(4096);
        std::uint32_t ip = 0;
        socket_->local_address(&ip, &port_);
    }
    ~ScriptedServer() override { socket_->close(); }
    sockaddr_in address() const { return StunAddress::ipv4(INADDR_LOOPBACK, port_).to_sockaddr(); }

    std::deque<Reply> replies;
    Reply fallback;  // when `replies` is empty; none: no reply
    // Replies to authenticated requests are signed with this key.
    std::string key = long_term_key("alice", "vemba.turn", "secret");
    std::vector<StunMessage> requests;
    std::vector<std::vector<std::uint8_t>> raw;
    std::vector<std::uint16_t> source_ports;  // of each request

  private:
    void on_data_received_from(net::ActiveSocket& s, const std::uint8_t* data, std::size_t size,
                               const sockaddr_in& from, int status) override {
        StunMessage request;
        if (status != 0 || decode(data, size, &request) != StunStatus::kOk) return;
        requests.push_back(request);
        raw.emplace_back(data, data + size);
        source_ports.push_back(ntohs(from.sin_port));
        if (replies.empty() && !fallback) return;
        StunMessage reply;
        if (replies.empty()) {
            reply = fallback(request);
        } else {
            reply = replies.front()(request);
            replies.pop_front();
        }
        reply.transaction_id = request.transaction_id;
        const bool sign = request.has_integrity && reply.error_code().value_or(0) != 401 &&
                          reply.error_code().value_or(0) != 438;
        const std::vector<std::uint8_t> bytes = encode(reply, sign ? key : "");
        std::size_t n = bytes.size();
        s.sendto(bytes.data(), &n, from, nullptr);
    }

    std::shared_ptr<net::ActiveSocket> socket_;
    std::uint16_t port_ = 0;
};

StunMessage challenge(const StunMessage& request, int code, const std::string& nonce) {
    StunMessage r;
    r.type = static_cast<std::uint16_t>(stun_method(request.type) | kClassError);
    r.add_error_code(code, code == 401 ? "Unauthorized" : "Stale Nonce");
    r.add_string(attr::kRealm, "vemba.turn");
    r.add_string(attr::kNonce, nonce);
    return r;
}

StunMessage mismatch(const StunMessage& request) {
    StunMessage r;
    r.type = static_cast<std::uint16_t>(stun_method(request.type) | kClassError);
    r.add_error_code(437, "Mismatched allocation: wrong transaction ID");
    return r;
}

StunMessage allocated(const StunMessage& request) {
    StunMessage r;
    r.type = kAllocate | kClassSuccess;
    r.transaction_id = request.transaction_id;  // the XOR addresses use it
    r.add_address(attr::kXorRelayedAddress, StunAddress::ipv4(0xC6120101, 50000));
    r.add_address(attr::kXorMappedAddress, StunAddress::ipv4(0xC61200FE, 40000));
    r.add_raw(attr::kLifetime, {0, 0, 0x02, 0x58});  // 600 s
    return r;
}

StunMessage refreshed(const StunMessage&) {
    StunMessage r;
    r.type = kRefresh | kClassSuccess;
    r.add_raw(attr::kLifetime, {0, 0, 0x02, 0x58});
    return r;
}

// A success of the request's method; refreshes are granted `lifetime`.
ScriptedServer::Reply granted(std::uint32_t lifetime) {
    return [lifetime](const StunMessage& request) {
        StunMessage r;
        r.type = static_cast<std::uint16_t>(stun_method(request.type) | kClassSuccess);
        if (stun_method(request.type) == kRefresh || stun_method(request.type) == kAllocate) {
            r.transaction_id = request.transaction_id;
            r.add_address(attr::kXorRelayedAddress, StunAddress::ipv4(0xC6120101, 50000));
            r.add_raw(attr::kLifetime, {static_cast<std::uint8_t>(lifetime >> 24),
                                        static_cast<std::uint8_t>(lifetime >> 16),
                                        static_cast<std::uint8_t>(lifetime >> 8),
                                        static_cast<std::uint8_t>(lifetime)});
        }
        return r;
    };
}

class TurnClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_.install();
        ASSERT_EQ(net::IoQueue::create(&queue_), 0);
        server_ = std::make_unique<ScriptedServer>(*queue_);
        config_.io_queue = queue_.get();
        config_.timer_heap = &timers_;
    }
    void TearDown() override {
        if (client_) client_->close();
        timers_.clear();
    }
    void make_client(const std::string& token) {
        ASSERT_EQ(TurnClient::create(config_, server_->address(),
                                     StunCredential{"alice", token, "secret"}, "test", &client_),
                  0);
    }
    // Polls sockets and timers until `done` (a bounded number of turns).
    bool run_until(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            queue_->poll(5);
            timers_.poll(zindrok::pr::steady_ms());
        }
        return done();
    }
    std::pair<int, std::string> allocate() {
        std::optional<std::pair<int, std::string>> result;
        client_->allocate(
            [&](int status, const std::string& text) { result.emplace(status, text); });
        EXPECT_TRUE(run_until([&] { return result.has_value(); }));
        return result.value_or(std::make_pair(-1, std::string()));
    }
    // Closes the client and lets the server read what the close sent (the
    // release of an allocation), so that the next case starts afresh.
    void close_client() {
        const std::size_t before = server_->requests.size();
        const bool releases = client_->allocated();
        client_->close();
        if (releases) {
            EXPECT_TRUE(run_until([&] { return server_->requests.size() > before; }));
        }
        timers_.clear();
    }
    // Moves fake time one second at a time, letting the server answer.
    void run_seconds(int seconds) {
        for (int s = 0; s < seconds; ++s) {
            clock_.advance(1000);
            timers_.poll(zindrok::pr::steady_ms());
            for (int i = 0; i < 4; ++i) queue_->poll(0);
        }
    }
    std::size_t count(std::uint16_t method) const {
        std::size_t n = 0;
        for (const StunMessage& m : server_->requests) n += stun_method(m.type) == method;
        return n;
    }
    static std::vector<std::uint16_t> types_of(const StunMessage& m) {
        std::vector<std::uint16_t> out;
        for (const StunAttribute& a : m.attributes) out.push_back(a.type);
        return out;
    }

    zindrok::pr::fake_clock clock_;
    std::unique_ptr<net::IoQueue> queue_;
    net::TimerHeap timers_;
    StunConfig config_;
    std::unique_ptr<ScriptedServer> server_;
    std::shared_ptr<TurnClient> client_;
};

TEST_F(TurnClientTest, ChallengeThenAllocationWithTokenBeforeTheCredentials) {
    make_client("abcde");
    server_->replies = {[](auto& q) { return challenge(q, 401, "n1"); }, allocated};
    ASSERT_EQ(allocate(), std::make_pair(0, std::string()));
    EXPECT_EQ(client_->relayed(), StunAddress::ipv4(0xC6120101, 50000));
    EXPECT_EQ(client_->mapped(), StunAddress::ipv4(0xC61200FE, 40000));
    ASSERT_EQ(server_->requests.size(), 2u);
    EXPECT_EQ(types_of(server_->requests[0]),
              (std::vector<std::uint16_t>{attr::kRequestedTransport, attr::kLifetime}));
    EXPECT_EQ(
        types_of(server_->requests[1]),
        (std::vector<std::uint16_t>{attr::kRequestedTransport, attr::kLifetime, attr::kVembaAuth,
                                    attr::kUsername, attr::kRealm, attr::kNonce}));
    EXPECT_TRUE(server_->requests[1].has_integrity);
    EXPECT_TRUE(server_->requests[1].has_fingerprint);
    EXPECT_NE(server_->requests[0].transaction_id, server_->requests[1].transaction_id);
    // The integrity key is the long-term one of the realm the server gave.
    StunMessage checked;
    EXPECT_EQ(decode(server_->raw[1].data(), server_->raw[1].size(), &checked,
                     long_term_key("alice", "vemba.turn", "secret")),
              StunStatus::kOk);
    EXPECT_EQ(server_->requests[1].string(attr::kVembaAuth), "abcde");
}

// What a hostile or broken server may answer: a success carrying an
// attribute the client must understand and does not (RFC 5389 section
// 7.3.3), or an "allocation" of lifetime 0. Neither is an allocation, and
// nothing is scheduled for one.
TEST_F(TurnClientTest, ASuccessThatIsNoAllocationFailsTheTransaction) {
    auto with = [](std::function<void(StunMessage&)> change) {
        return [change](const StunMessage& q) {
            StunMessage r = allocated(q);
            change(r);
            return r;
        };
    };
    const struct {
        const char* name;
        ScriptedServer::Reply reply;
        int status;
    } cases[] = {
        {"unknown comprehension-required attribute", with([](StunMessage& r) {
             r.add_raw(0x7F01, {1, 2, 3, 4});
         }),
         kBadResponse},
        {"lifetime 0", with([](StunMessage& r) {
             for (StunAttribute& a : r.attributes) {
                 if (a.type == attr::kLifetime) a.value = {0, 0, 0, 0};
             }
         }),
         kBadResponse},
        // Comprehension-optional attributes may be ignored.
        {"unknown optional attribute", with([](StunMessage& r) { r.add_raw(0xC001, {9}); }), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_client("t");
        server_->requests.clear();
        server_->replies = {[](auto& q) { return challenge(q, 401, "n1"); }, c.reply};
        server_->fallback = granted(600);
        EXPECT_EQ(allocate().first, c.status);
        EXPECT_EQ(client_->allocated(), c.status == 0);
        const std::size_t requests = server_->requests.size();
        run_seconds(700);
        if (c.status != 0) {
            EXPECT_EQ(server_->requests.size(), requests) << "a refresh of no allocation";
        }
        close_client();
        server_->fallback = nullptr;
    }
}

// A refresh asked to keep the allocation and answered with lifetime 0: the
// allocation has ended, and its refreshes stop.
TEST_F(TurnClientTest, ARefreshAnsweredWithLifetimeZeroEndsTheAllocation) {
    make_client("t");
    server_->replies = {[](auto& q) { return challenge(q, 401, "n1"); }, allocated};
    ASSERT_EQ(allocate().first, 0);
    server_->fallback = granted(0);
    std::optional<int> result;
    client_->refresh(600, [&](int status, const std::string&) { result = status; });
    ASSERT_TRUE(run_until([&] { return result.has_value(); }));
    EXPECT_EQ(*result, kBadResponse);
    EXPECT_FALSE(client_->allocated());
    const std::size_t requests = server_->requests.size();
    run_seconds(700);
    EXPECT_EQ(server_->requests.size(), requests);
}

// The long-term key of a password that is not in its prepared form yet: the
// RFC 5769 section 2.4 request verifies with the password as the user has
// it, and a password SASLprep refuses makes no client.
TEST_F(TurnClientTest, PasswordsGoThroughSaslPrep) {
    const std::string unprepared =
        "The\xC2\xAD"
        "M\xC2\xAA"
        "tr\xE2\x85\xA8";
    EXPECT_EQ(saslprep(unprepared), "TheMatrIX");
    const std::string key = long_term_key(rfc5769::kLongTermUser, "example.org", unprepared);
    EXPECT_EQ(key, long_term_key(rfc5769::kLongTermUser, "example.org", "TheMatrIX"));
    StunMessage m;
    EXPECT_EQ(decode(rfc5769::kLongTermRequest.data(), rfc5769::kLongTermRequest.size(), &m, key),
              StunStatus::kOk);
    for (const std::string& refused : {std::string("a\x07"
                                                   "b"),
                                       std::string("\xE2\x80\x8F"
                                                   "x")}) {
        EXPECT_FALSE(saslprep(refused));
        EXPECT_EQ(long_term_key("u", "r", refused), "");
        std::shared_ptr<TurnClient> client;
        EXPECT_NE(TurnClient::create(config_, server_->address(), StunCredential{"u", "", refused},
                                     "test", &client),
                  0);
        EXPECT_EQ(client, nullptr);
    }
}

TEST_F(TurnClientTest, EmptyTokenLeavesTheAttributeOut) {
    make_client("");
    server_->replies = {[](auto& q) { return challenge(q, 401, "n1"); }, allocated};
    ASSERT_EQ(allocate().first, 0);
    ASSERT_EQ(server_->requests.size(), 2u);
    EXPECT_EQ(server_->requests[1].find(attr::kVembaAuth), nullptr);
    EXPECT_NE(server_->requests[1].find(attr::kUsername), nullptr);
}

TEST_F(TurnClientTest, StaleNonceIsRetriedWithTheNewOne) {
    make_client("t");
    server_->replies = {[](auto& q) { return challenge(q, 401, "n1"); },
                        [](auto& q) { return challenge(q, 438, "n2"); }, allocated};
    ASSERT_EQ(allocate().first, 0);
    ASSERT_EQ(server_->requests.size(), 3u);
    EXPECT_EQ(server_->requests[1].string(attr::kNonce), "n1");
    EXPECT_EQ(server_->requests[2].string(attr::kNonce), "n2");
}

TEST_F(TurnClientTest, WrongPasswordFailsAfterOneAuthenticatedTry) {
    make_client("t");
    server_->replies = {[](auto& q) { return challenge(q, 401, "n1"); },
                        [](auto& q) { return challenge(q, 401, "n1"); }};
    const auto result = allocate();
    EXPECT_EQ(result.first, kErrorResponseBase + 401);
    EXPECT_EQ(result.second, "allocation refused: 401 Unauthorized (wrong user name or password)");
    EXPECT_EQ(server_->requests.size(), 2u);
    EXPECT_FALSE(client_->allocated());
}

// An answer to an authenticated request counts only when signed with the
// credential's key; a forged one is dropped and the request goes on.
TEST_F(TurnClientTest, UnsignedOrForeignSignedSuccessIsIgnored) {
    for (const std::string& forged_key :
         {std::string(), long_term_key("alice", "vemba.turn", "x")}) {
        SCOPED_TRACE(forged_key.empty() ? "unsigned" : "signed with another key");
        make_client("t");
        server_->requests.clear();
        server_->key = forged_key;
        server_->replies = {[](auto& q) { return challenge(q, 401, "n1"); }, allocated};
        std::optional<int> result;
        client_->allocate([&](int status, const std::string&) { result = status; });
        ASSERT_TRUE(run_until([&] { return server_->replies.empty(); }));
        for (int i = 0; i < 10; ++i) queue_->poll(5);
        EXPECT_FALSE(result.has_value());
        EXPECT_FALSE(client_->allocated());
        // The genuine answer to the retransmission is taken.
        server_->key = long_term_key("alice", "vemba.turn", "secret");
        server_->replies = {allocated};
        clock_.advance(500);
        ASSERT_TRUE(run_until([&] { return result.has_value(); }));
        EXPECT_EQ(result, 0);
        close_client();
    }
}

// A server that still holds an allocation for the host port (left by an
// earlier client that drew the same port) refuses with 437: the client asks
// again from other ports, a bounded number of times.
TEST_F(TurnClientTest, AnAllocationMismatchIsMetFromAnotherPort) {
    struct Case {
        const char* name;
        int mismatches;
        int status;
    };
    for (const Case& c : {Case{"once", 1, 0}, Case{"every time", TurnClient::kMismatchRetries + 1,
                                                   kErrorResponseBase + 437}}) {
        SCOPED_TRACE(c.name);
        make_client("t");
        server_->requests.clear();
        server_->source_ports.clear();
        server_->replies.clear();
        for (int i = 0; i < c.mismatches; ++i) {
            server_->replies.push_back([](auto& q) { return challenge(q, 401, "n1"); });
            server_->replies.push_back(mismatch);
        }
        server_->replies.push_back([](auto& q) { return challenge(q, 401, "n1"); });
        server_->replies.push_back(allocated);
        const auto result = allocate();
        EXPECT_EQ(result.first, c.status) << result.second;
        EXPECT_EQ(client_->allocated(), c.status == 0);
        // Each 437 moved the client to a new port.
        std::set<std::uint16_t> ports(server_->source_ports.begin(), server_->source_ports.end());
        EXPECT_EQ(ports.size(), static_cast<std::size_t>(
                                    std::min(c.mismatches, TurnClient::kMismatchRetries) + 1));
        close_client();
    }
}

TEST_F(TurnClientTest, CloseReleasesTheAllocation) {
    make_client("t");
    server_->replies = {[](auto& q) { return challenge(q, 401, "n1"); }, allocated};
    ASSERT_EQ(allocate().first, 0);
    const std::size_t before = server_->requests.size();
    client_->close();
    ASSERT_TRUE(run_until([&] { return server_->requests.size() > before; }));
    const StunMessage& release = server_->requests.back();
    EXPECT_EQ(stun_method(release.type), kRefresh);
    EXPECT_TRUE(release.has_integrity);
    const StunAttribute* lifetime = release.find(attr::kLifetime);
    ASSERT_NE(lifetime, nullptr);
    EXPECT_EQ(lifetime->value, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_FALSE(client_->allocated());
}

TEST_F(TurnClientTest, AllocationIsRefreshedAMinuteBeforeItExpires) {
    make_client("t");
    server_->replies = {[](auto& q) { return challenge(q, 401, "n1"); }, allocated, refreshed};
    ASSERT_EQ(allocate().first, 0);
    const std::size_t before = server_->requests.size();
    clock_.advance(539 * 1000);
    timers_.poll(zindrok::pr::steady_ms());
    EXPECT_EQ(server_->requests.size(), before);  // nothing sent: all on this thread
    clock_.advance(1000);
    ASSERT_TRUE(run_until([&] { return server_->requests.size() == before + 1; }));
    EXPECT_EQ(stun_method(server_->requests.back().type), kRefresh);
    EXPECT_EQ(server_->requests.back().find(attr::kLifetime)->value,
              (std::vector<std::uint8_t>{0, 0, 0x02, 0x58}));
}

// Every refresh keeps one chain per thing: the allocation (also after a
// refresh the user asked for), each permission and each channel are renewed
// period after period, once each.
TEST_F(TurnClientTest, AllocationPermissionsAndChannelsAreRenewedOnePeriodAfterAnother) {
    make_client("t");
    server_->replies = {[](auto& q) { return challenge(q, 401, "n1"); }};
    server_->fallback = granted(600);
    ASSERT_EQ(allocate().first, 0);
    const StunAddress peer = StunAddress::ipv4(0x0A000001, 9);
    std::optional<int> bound, permitted, refreshed;
    client_->channel_bind(peer, [&](int status, auto&) { bound = status; });
    client_->create_permission(StunAddress::ipv4(0x0A000002, 9),
                               [&](int status, auto&) { permitted = status; });
    client_->refresh(600, [&](int status, auto&) { refreshed = status; });
    ASSERT_TRUE(run_until([&] { return bound && permitted && refreshed; }));
    server_->requests.clear();
    run_seconds(1800);
    EXPECT_EQ(count(kRefresh), 1800u / 540);
    EXPECT_EQ(count(kChannelBind), 1800u / TurnClient::kChannelRefreshSeconds);
    EXPECT_EQ(count(kCreatePermission), 1800u / TurnClient::kPermissionRefreshSeconds);
    EXPECT_EQ(client_->channel_of(peer), TurnClient::kFirstChannel);
}

// The server's lifetime sets the refresh time, within bounds: no refresh
// storm for a lifetime of 0 or 1, no endless wait for a huge one.
TEST_F(TurnClientTest, RefreshTimeKeepsToBoundsWhateverLifetimeTheServerGives) {
    struct Case {
        std::uint32_t lifetime;
        int first_refresh_s;
    };
    // (A lifetime of 0 is no allocation: ASuccessThatIsNoAllocationFailsTheTransaction.)
    for (const Case& c : {Case{1, 5}, Case{120, 60}, Case{4000000000u, 3540}}) {
        SCOPED_TRACE(c.lifetime);
        make_client("t");
        server_->requests.clear();
        server_->replies = {[](auto& q) { return challenge(q, 401, "n1"); }};
        server_->fallback = granted(c.lifetime);
        ASSERT_EQ(allocate().first, 0);
        EXPECT_EQ(client_->lifetime(), c.lifetime);
        run_seconds(c.first_refresh_s - 1);
        EXPECT_EQ(count(kRefresh), 0u);
        run_seconds(1);
        EXPECT_EQ(count(kRefresh), 1u);
        run_seconds(c.first_refresh_s);
        EXPECT_EQ(count(kRefresh), 2u);
        close_client();
    }
}

TEST_F(TurnClientTest, DataFromOthersAndMalformedDataNeverReachTheHandler) {
    make_client("t");
    int delivered = 0;
    client_->set_data_handler(
        [&](const StunAddress&, const std::uint8_t*, std::size_t) { ++delivered; });
    StunMessage data = StunMessage::make(kData | kClassIndication, true);
    data.add_address(attr::kXorPeerAddress, StunAddress::ipv4(0x0A000001, 9));
    data.add_raw(attr::kData, {1, 2, 3});
    const std::vector<std::uint8_t> good = encode(data);
    sockaddr_in stranger = server_->address();
    stranger.sin_port = htons(ntohs(stranger.sin_port) + 1);
    client_->handle_datagram(good.data(), good.size(), stranger);
    EXPECT_EQ(delivered, 0);
    const std::uint8_t unbound_channel[] = {0x40, 0x00, 0x00, 0x01, 0x07};
    client_->handle_datagram(unbound_channel, sizeof unbound_channel, server_->address());
    const std::uint8_t overlong_channel[] = {0x40, 0x00, 0x00, 0x09, 0x07};
    client_->handle_datagram(overlong_channel, sizeof overlong_channel, server_->address());
    client_->handle_datagram(good.data(), good.size() - 1, server_->address());
    EXPECT_EQ(delivered, 0);
    client_->handle_datagram(good.data(), good.size(), server_->address());
    EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace stack::nat
