// The transport channel on loop-back in fake time. Its peer is a bare ICE
// session, so the test sees and writes the path's packets byte for byte. A
// STUN responder thread answers Binding requests and refuses allocations, so
// gathering ends at once with host candidates.
#include "client_core/common/network/channel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/network/datagram_socket.h"
#include "client_core/common/network/ice_candidate_description.h"
#include "client_core/common/network/symm_nat_traverser.h"
#include "client_core/common/network/test_support.h"
#include "client_core/common/util/global_config.h"
#include "stack/loop/thread_checker.h"
#include "stack/nat/stun_message.h"

namespace zindrok::network {
namespace {

using testing::eventually;
using testing::logged;
using testing::run_on_poll;

// Answers Binding requests with the source as mapped address and any other
// request with 403.
class StunResponder {
  public:
    StunResponder() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no STUN responder socket";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StunResponder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    unsigned short port() const { return port_; }
    int classic_requests() const { return classic_requests_; }

  private:
    void serve() {
        std::uint8_t data[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n == 20 && data[0] == 0 && data[1] == 1 &&
                !(data[4] == 0x21 && data[5] == 0x12 && data[6] == 0xA4 && data[7] == 0x42)) {
                ++classic_requests_;
                answer_classic(data, from);
                continue;
            }
            stack::nat::StunMessage request;
            if (n <= 0 || stack::nat::decode(data, static_cast<std::size_t>(n), &request) !=
                              stack::nat::StunStatus::kOk) {
                continue;
            }
            stack::nat::StunMessage answer = request;
            answer.attributes.clear();
            const auto method = stack::nat::stun_method(request.type);
            if (method == stack::nat::kBindingRequest) {
                answer.type = stack::nat::kBindingResponse;
                answer.add_address(stack::nat::attr::kXorMappedAddress,
                                   stack::nat::StunAddress::from_sockaddr(from));
            } else {
                answer.type = static_cast<std::uint16_t>(method | stack::nat::kClassError);
                answer.add_error_code(403, "Forbidden");
            }
            const auto bytes = stack::nat::encode(answer);
            sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   sizeof from);
        }
    }
    // A classic (RFC 3489) Binding request: answered with MAPPED-ADDRESS.
    void answer_classic(const std::uint8_t* request, const sockaddr_in& from) {
        std::uint8_t answer[32] = {0x01, 0x01, 0x00, 12};
        std::memcpy(answer + 4, request + 4, 16);
        const std::uint8_t attribute[12] = {0x00, 0x01, 0x00, 8, 0x00, 0x01};
        std::memcpy(answer + 20, attribute, sizeof attribute);
        std::memcpy(answer + 26, &from.sin_port, 2);
        std::memcpy(answer + 28, &from.sin_addr.s_addr, 4);
        sendto(fd_, answer, sizeof answer, 0, reinterpret_cast<const sockaddr*>(&from),
               sizeof from);
    }
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> classic_requests_{0};
    std::thread thread_;
};

sockaddr_in loopback() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

class ChannelTest : public testing::FakeClockNetworkTest {
  protected:
    struct Record {
        std::mutex lock;
        std::vector<std::string> packets;  // the peer's raw packets, or payloads delivered
        std::vector<int> events;
        std::optional<std::string> initialized;
        int fails = 0;
    };

    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        config_ = std::make_shared<config::PTreeConfig>();
        util::GlobalConfig::getInstance()->setConfig(config_);
        relay_ = "127.0.0.1:" + std::to_string(responder_.port()) + ",";
    }
    void TearDown() override {
        if (channel_) channel_->close();
        if (peer_) run_on_poll(service_, [this] { peer_->close(); });
        channel_.reset();
        peer_.reset();
        FakeClockNetworkTest::TearDown();
        util::GlobalConfig::getInstance()->setConfig(nullptr);
    }

    void advance(std::int64_t ms, std::int64_t step_ms = 20) {
        advance_until([] { return false; }, ms - step_ms, step_ms);
    }

    std::shared_ptr<channel> make_channel(const std::string& relay) {
        auto c = channel::create(service_, relay, "token", false);
        c->set_bound_address_for_testing(loopback());
        return c;
    }
    // Gathers on the channel; the description, or nothing after the wait.
    std::optional<std::string> initialize(const std::shared_ptr<channel>& c, Record& record,
                                          std::int64_t limit_ms = 2000) {
        c->async_initialize(
            [&record](const std::string& local) {
                std::lock_guard<std::mutex> guard(record.lock);
                record.initialized = local;
            },
            ice::UDP, true);
        // The responder answers at once: gathering needs no fake time.
        eventually([&] { return initialized(record).has_value(); });
        (void)limit_ms;
        return initialized(record);
    }
    std::optional<std::string> initialized(Record& record) {
        std::lock_guard<std::mutex> guard(record.lock);
        return record.initialized;
    }
    std::vector<int> events(Record& record) {
        std::lock_guard<std::mutex> guard(record.lock);
        return record.events;
    }
    std::vector<std::string> packets(Record& record) {
        std::lock_guard<std::mutex> guard(record.lock);
        return record.packets;
    }
    int fails(Record& record) {
        std::lock_guard<std::mutex> guard(record.lock);
        return record.fails;
    }
    channel::event_callback recorder(Record& record) {
        return [&record](channel_event::event_type event) {
            std::lock_guard<std::mutex> guard(record.lock);
            record.events.push_back(event);
        };
    }
    channel::receive_handler collector_of(Record& record) {
        return [&record](const buffer& payload) {
            std::lock_guard<std::mutex> guard(record.lock);
            record.packets.emplace_back(payload.data(), payload.size());
        };
    }

    // The channel (controlling) connected to a bare ICE session whose raw
    // packets go to peer_record_.
    void connect() {
        channel_ = make_channel(relay_);
        ASSERT_TRUE(initialize(channel_, channel_record_));
        ASSERT_FALSE(initialized(channel_record_)->empty());
        std::optional<std::string> peer_description;
        std::optional<bool> peer_connected;
        std::mutex lock;
        run_on_poll(service_, [&] {
            peer_ = ice::create(service_, relay_, "token", false);
            peer_->set_bound_address_for_testing(loopback());
            peer_->set_receive_handler([this](const buffer& packet) {
                std::lock_guard<std::mutex> guard(peer_record_.lock);
                peer_record_.packets.emplace_back(packet.data(), packet.size());
            });
            peer_->async_initalize(
                [&](bool ok, const std::string& description) {
                    std::lock_guard<std::mutex> guard(lock);
                    if (ok) peer_description = description;
                },
                ice::UDP, true);
        });
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> guard(lock);
            return peer_description.has_value();
        }));
        run_on_poll(service_, [&] {
            peer_->async_start(false, *initialized(channel_record_),
                               [&](bool ok, ice::connection_type) {
                                   std::lock_guard<std::mutex> guard(lock);
                                   peer_connected = ok;
                               });
        });
        channel_->async_start(true, *peer_description, recorder(channel_record_));
        ASSERT_TRUE(advance_until(
            [&] {
                std::lock_guard<std::mutex> guard(lock);
                return peer_connected.has_value() && !events(channel_record_).empty();
            },
            20000));
        ASSERT_EQ(events(channel_record_), std::vector<int>{channel_event::connected});
        ASSERT_TRUE(peer_connected.value_or(false));
        int state = -1;
        ice::connection_type type = ice::none;
        run_on_poll(service_, [&] {
            state = channel_->state();
            type = channel_->connection_type();
        });
        EXPECT_EQ(state, channel::running);
        EXPECT_EQ(type, ice::direct);
    }
    void peer_send(const std::string& bytes) {
        run_on_poll(service_, [&] { peer_->async_send(buffer(bytes.data(), bytes.size())); });
    }
    static std::string envelope(std::uint8_t type, std::uint16_t id, const std::string& payload) {
        std::string bytes = {'\xFF', static_cast<char>(type), static_cast<char>(id >> 8),
                             static_cast<char>(id & 0xFF)};
        return bytes + payload;
    }

    StunResponder responder_;
    std::string relay_;
    std::shared_ptr<config::PTreeConfig> config_;
    std::shared_ptr<channel> channel_;
    std::shared_ptr<ice> peer_;
    Record channel_record_;
    Record peer_record_;
};

TEST_F(ChannelTest, SendsTypedPacketsKeepAlivesAndRedundantEnvelopes) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Keep-alives: an empty packet of type 0 every 2 s.
    // (The peer may finish its checks after the first tick and drop it.)
    ASSERT_TRUE(advance_until([&] { return packets(peer_record_).size() >= 2; }, 8000));
    for (const std::string& p : packets(peer_record_)) EXPECT_EQ(p, std::string(1, '\0'));

    buffers payload;
    payload.push_back(buffer("ab", 2));
    payload.push_back(buffer("c", 1));
    channel_->async_send(payload, nullptr, 116);
    channel_->async_send_redundant(buffer("r1", 2), nullptr, 117);
    channel_->async_send_redundant(buffer("r2", 2), nullptr, 117);
    ASSERT_TRUE(eventually([&] { return packets(peer_record_).size() >= 5; }));
    advance(700);
    ASSERT_TRUE(eventually([&] { return packets(peer_record_).size() >= 9; }));
    std::vector<std::string> sent;
    for (const std::string& p : packets(peer_record_)) {
        if (p != std::string(1, '\0')) sent.push_back(p);
    }
    const std::string first = envelope(117, 1, "r1");
    const std::string second = envelope(117, 2, "r2");
    EXPECT_EQ(sent,
              (std::vector<std::string>{"tabc", first, second, first, second, first, second}));
}

TEST_F(ChannelTest, DeliversByTypeAndFiltersDuplicateEnvelopes) {
    ASSERT_NO_FATAL_FAILURE(connect());
    Record delivered, fallback;
    channel_->register_handler(collector_of(delivered), 117);
    channel_->set_default_handler([&fallback](std::uint8_t type, const buffer& payload) {
        std::lock_guard<std::mutex> guard(fallback.lock);
        fallback.packets.push_back(std::to_string(type) + ":" +
                                   std::string(payload.data(), payload.size()));
    });
    peer_send("uno handler");  // 'u' = 117
    peer_send(envelope(117, 7, "seven"));
    peer_send(envelope(117, 7, "seven again"));
    peer_send(std::string("\xFF\x75\x00", 3));
    peer_send(std::string("\x50", 1) + "ping");
    ASSERT_TRUE(eventually([&] { return packets(fallback).size() == 3; }));
    EXPECT_EQ(packets(delivered), (std::vector<std::string>{"no handler", "seven"}));
    EXPECT_EQ(packets(fallback)[2], "80:ping");

    // Id 7 is still known after 100 further ids and forgotten after 200.
    for (std::uint16_t id = 100; id < 200; ++id) peer_send(envelope(1, id, ""));
    peer_send(envelope(117, 7, "late"));
    for (std::uint16_t id = 200; id < 300; ++id) peer_send(envelope(1, id, ""));
    peer_send(envelope(117, 7, "later"));
    ASSERT_TRUE(eventually([&] { return packets(fallback).size() == 3 + 200 + 1; }));
    EXPECT_EQ(packets(delivered), (std::vector<std::string>{"no handler", "seven", "later"}));

    // A channel that inherits the table delivers to the same handlers.
    auto other = make_channel(relay_);
    Record replaced;
    other->register_handler(collector_of(replaced), 117);
    run_on_poll(service_, [&] { channel_->inherit_handlers(*other); });
    peer_send("uinherited");
    ASSERT_TRUE(eventually([&] { return packets(replaced).size() == 1; }));
    EXPECT_EQ(packets(replaced)[0], "inherited");
    channel_->unregister_handler(117);
    channel_->unregister_handler(118);
    other->close();
}

TEST_F(ChannelTest, FailHandlerRunsOnceAfterFifteenSilentSecondsCountedFromTheLastPacket) {
    ASSERT_NO_FATAL_FAILURE(connect());
    Record seen;
    channel_->set_default_handler([&seen](std::uint8_t type, const buffer&) {
        std::lock_guard<std::mutex> guard(seen.lock);
        seen.packets.push_back(std::to_string(type));
    });
    channel_->set_fail_handler([this] {
        std::lock_guard<std::mutex> guard(channel_record_.lock);
        ++channel_record_.fails;
    });
    advance(10000);
    // A keep-alive from the peer, with no handler for type 0, is a sign of life.
    peer_send(std::string(1, '\0'));
    ASSERT_TRUE(eventually([&] { return packets(seen).size() == 1; }));
    // Silent from 10 s: alive until 15 s have passed, failed at the next
    // keep-alive tick (ticks drift by up to one poll step each).
    advance(14900);
    EXPECT_EQ(fails(channel_record_), 0);
    advance(3100);
    EXPECT_EQ(fails(channel_record_), 1);
    advance(30000, 500);
    EXPECT_EQ(fails(channel_record_), 1);
}

TEST_F(ChannelTest, GatheringPastEightSecondsFailsAndALaterStartReportsFailureAfterReturning) {
    // Nothing answers on this relay port: gathering would take far longer.
    channel_ = make_channel("127.0.0.1:9,");
    channel_->async_initialize(
        [this](const std::string& local) {
            std::lock_guard<std::mutex> guard(channel_record_.lock);
            channel_record_.initialized = local;
        },
        ice::UDP, true);
    run_on_poll(service_, [] {});
    clock_->advance(7990);
    settle();
    EXPECT_FALSE(initialized(channel_record_).has_value());
    clock_->advance(10);
    ASSERT_TRUE(eventually([&] { return initialized(channel_record_).has_value(); }));
    EXPECT_EQ(*initialized(channel_record_), "");
    bool reported_inside = true;
    run_on_poll(service_, [&] {
        EXPECT_EQ(channel_->state(), channel::initialize_failed);
        channel_->async_start(true, "remote", recorder(channel_record_));
        reported_inside = !events(channel_record_).empty();
    });
    EXPECT_FALSE(reported_inside);
    ASSERT_TRUE(eventually([&] { return !events(channel_record_).empty(); }));
    advance(1000);
    EXPECT_EQ(events(channel_record_), std::vector<int>{channel_event::failed});
}

TEST_F(ChannelTest, ChecksPastTwentySecondsFailAndReturnToReady) {
    channel_ = make_channel(relay_);
    ASSERT_TRUE(initialize(channel_, channel_record_));
    // A peer that never answers: its only candidate is a silent port.
    stack::nat::IceCandidate silent;
    silent.address = stack::nat::StunAddress::ipv4(INADDR_LOOPBACK, 9);
    silent.base = silent.address;
    silent.foundation = "H1";
    silent.priority = 2130706431;
    std::string remote;
    ASSERT_TRUE(build_candidate_description("zz", "pppp", {silent}, remote));

    // An empty remote text moves to starting and does nothing more.
    auto idle = make_channel(relay_);
    Record idle_record;
    ASSERT_TRUE(initialize(idle, idle_record));
    idle->async_start(true, "", recorder(idle_record));

    channel_->async_start(true, remote, recorder(channel_record_));
    run_on_poll(service_, [] {});
    clock_->advance(19990);
    settle();
    EXPECT_TRUE(events(channel_record_).empty());
    clock_->advance(10);
    ASSERT_TRUE(eventually([&] { return !events(channel_record_).empty(); }));
    EXPECT_EQ(events(channel_record_), std::vector<int>{channel_event::failed});
    int state = -1, idle_state = -1;
    run_on_poll(service_, [&] {
        state = channel_->state();
        idle_state = idle->state();
    });
    EXPECT_EQ(state, channel::ready);
    EXPECT_EQ(idle_state, channel::starting);
    EXPECT_TRUE(events(idle_record).empty());
    idle->close();
}

TEST_F(ChannelTest, CloseTwiceFromAnotherThreadStopsKeepAliveAndFailHandler) {
    ASSERT_NO_FATAL_FAILURE(connect());
    channel_->set_fail_handler([this] {
        std::lock_guard<std::mutex> guard(channel_record_.lock);
        ++channel_record_.fails;
    });
    std::thread closer([this] { channel_->close(); });
    closer.join();
    channel_->close();
    const std::size_t sent = packets(peer_record_).size();
    advance(40000, 500);
    EXPECT_EQ(packets(peer_record_).size(), sent);
    EXPECT_EQ(fails(channel_record_), 0);
    run_on_poll(service_, [&] { EXPECT_EQ(channel_->connection_type(), ice::none); });
}

TEST_F(ChannelTest, CloseAfterTheServiceStoppedReturnsWithAnError) {
    auto c = make_channel(relay_);
    service_->stop();
    c->close();
    EXPECT_TRUE(logged("the network service has stopped, the channel cannot be closed on it"));
    c->async_send(buffer("x", 1), nullptr, 116);
    EXPECT_TRUE(logged("the network service has stopped, the call is dropped"));
}

// ---- the symmetric-NAT traverser ----

TEST(SymmNatTraverserTargetsTest, BurstsFollowTheTwoNatKinds) {
    using target = symm_nat_traverser::probe_target;
    struct Case {
        const char* what;
        bool local_symmetric, remote_symmetric, calling;
        std::uint16_t port;
        std::vector<target> expected;
    };
    std::vector<target> caller_ss, callee_ss, wrapped;
    for (int i = 0; i < 10; ++i) {
        caller_ss.push_back({i, static_cast<std::uint16_t>(1001 + i)});
        callee_ss.push_back({i, 1003});
        wrapped.push_back({-1, static_cast<std::uint16_t>(i)});
    }
    const Case cases[] = {
        {"S->S calling: one socket per port +1..+10", true, true, true, 1000, caller_ss},
        {"S->S called: every socket to +3", true, true, false, 1000, callee_ss},
        {"S->P: the base socket to the mapped port", true, false, true, 1000, {{-1, 1000}}},
        {"S->P called", true, false, false, 1000, {{-1, 1000}}},
        {"P->S: +1..+10 wrap past 65535 to 0..9", false, true, true, 65535, wrapped},
        {"P->P: nothing", false, false, true, 1000, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(symm_nat_traverser::burst_targets(c.local_symmetric, c.remote_symmetric,
                                                    c.calling, c.port),
                  c.expected)
            << c.what;
    }
}

// A plain UDP socket of the test: the peer's NAT mapping, or a third host.
class ProbeSocket {
  public:
    explicit ProbeSocket(const char* ip) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &address.sin_addr);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no probe socket on " << ip;
        }
        address_ = address;
    }
    ~ProbeSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    unsigned short port() const { return ntohs(address_.sin_port); }
    void send(const std::string& bytes, const sockaddr_in& to) {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }
    // The next datagram within `wait_ms` of real time, with its sender.
    std::optional<std::string> receive(sockaddr_in* from = nullptr, int wait_ms = 3000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return std::nullopt;
        char data[2048];
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t n =
            recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (n < 0) return std::nullopt;
        if (from != nullptr) *from = sender;
        return std::string(data, static_cast<std::size_t>(n));
    }

  private:
    int fd_ = -1;
    sockaddr_in address_{};
};

std::string mapped_message(std::uint8_t type, std::uint16_t port, std::uint32_t ip) {
    return {static_cast<char>(type),        static_cast<char>(port >> 8),
            static_cast<char>(port & 0xFF), static_cast<char>(ip >> 24),
            static_cast<char>(ip >> 16),    static_cast<char>(ip >> 8),
            static_cast<char>(ip)};
}

int count_log_containing(const std::string& part) {
    int n = 0;
    for (const std::string& line : testing::log_lines()) n += line.find(part) != std::string::npos;
    return n;
}

sockaddr_in address_of(const std::string& mapped) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    std::memcpy(&out.sin_port, mapped.data() + 1, 2);
    std::memcpy(&out.sin_addr.s_addr, mapped.data() + 3, 4);
    return out;
}

// What the peer's probe packets carry first: a known type, or a refusal
// with its log line.
class SymmNatProbeTypeTest : public testing::NetworkTest {};

TEST_F(SymmNatProbeTypeTest, KnownTypesAreReadOthersRefusedWithALogLine) {
    const struct {
        std::string packet;
        std::optional<std::uint16_t> type;
        const char* logged;
    } cases[] = {
        {std::string("\xF0\x01", 2), symm_nat_traverser::kDetect, nullptr},
        {std::string("\xF0\x02", 2), symm_nat_traverser::kDetectResponse, nullptr},
        {std::string("\xF0\x03payload", 9), symm_nat_traverser::kData, nullptr},
        {std::string("\xF0\x04", 2), std::nullopt,
         "SYMM TRAVERSAL: refused a probe packet of unknown type 0xF004"},
        {std::string("\xF0\x00", 2), std::nullopt,
         "SYMM TRAVERSAL: refused a probe packet of unknown type 0xF000"},
        {std::string("\xFF\xFF\xF0\x01", 4), std::nullopt,
         "SYMM TRAVERSAL: refused a probe packet of unknown type 0xFFFF"},
        {std::string("\xF0", 1), std::nullopt,
         "SYMM TRAVERSAL: refused a probe packet of 1 bytes, too short for its type"},
        {std::string(), std::nullopt,
         "SYMM TRAVERSAL: refused a probe packet of 0 bytes, too short for its type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.packet));
        EXPECT_EQ(symm_nat_traverser::read_probe_type(buffer(c.packet.data(), c.packet.size())),
                  c.type);
        if (c.logged) {
            EXPECT_TRUE(logged(c.logged));
        }
    }
}

// The traverser on the channel of connect(); the test plays the peer: its
// traverser's messages through the bare ICE session, its NAT's mapping with
// a probe socket on 127.0.0.1.
class SymmNatTraverserTest : public ChannelTest {
  protected:
    void SetUp() override {
        ChannelTest::SetUp();
        config_->set("stun.server", "127.0.0.1");
        config_->set("stun.port", std::to_string(responder_.port()));
    }
    void TearDown() override {
        if (traverser_) traverser_->close();
        run_on_poll(service_, [] {});
        traverser_.reset();
        ChannelTest::TearDown();
    }
    void make_traverser(bool local_symmetric, bool remote_symmetric) {
        run_on_poll(service_, [&] {
            traverser_ = symm_nat_traverser::create(
                service_, local_symmetric, remote_symmetric, channel_,
                [this](std::shared_ptr<symm_nat_traverser>, bool success) {
                    std::lock_guard<std::mutex> guard(results_lock_);
                    results_.push_back({success, pr::steady_ms()});
                });
        });
    }
    std::vector<std::pair<bool, std::int64_t>> results() {
        std::lock_guard<std::mutex> guard(results_lock_);
        return results_;
    }
    // The traverser's mapped-address message of `type` that reached the peer.
    std::optional<std::string> mapped_from_traverser(char type) {
        for (const std::string& p : packets(peer_record_)) {
            if (!p.empty() && p[0] == type) return p;
        }
        return std::nullopt;
    }

    std::shared_ptr<symm_nat_traverser> traverser_;
    std::mutex results_lock_;
    std::vector<std::pair<bool, std::int64_t>> results_;
};

// Called side, symmetric facing port-restricted: after the caller's address
// it asks the STUN server, sends its own as type 86 and at once a DETECT from
// that base socket to the caller's mapped address. The path then carries a
// channel's typed packets both ways.
TEST_F(SymmNatTraverserTest, CalledSideProbesTheCallersAddressAndItsPathCarriesAChannel) {
    ASSERT_NO_FATAL_FAILURE(connect());
    make_traverser(true, false);
    ProbeSocket nat("127.0.0.1");
    peer_send(mapped_message(85, nat.port(), INADDR_LOOPBACK).substr(0, 6));  // short: ignored
    peer_send(mapped_message(85, nat.port(), INADDR_LOOPBACK));
    sockaddr_in base{};
    const std::optional<std::string> detect = nat.receive(&base);
    ASSERT_EQ(detect, std::string("\xF0\x01", 2));
    ASSERT_TRUE(eventually([&] { return mapped_from_traverser(86).has_value(); }));
    const sockaddr_in mapped = address_of(*mapped_from_traverser(86));
    EXPECT_EQ(mapped.sin_port, base.sin_port) << "the mapped address is the base socket's";
    EXPECT_EQ(mapped.sin_addr.s_addr, base.sin_addr.s_addr);

    // A third host's DETECT is neither answered nor taken for the path.
    ProbeSocket stranger("127.0.0.2");
    stranger.send(std::string("\xF0\x01", 2), base);
    EXPECT_FALSE(stranger.receive(nullptr, 300));
    EXPECT_TRUE(results().empty());

    // The peer's answer fixes the path: no second burst, no failure.
    nat.send(std::string("\xF0\x02", 2), base);
    ASSERT_TRUE(eventually([&] { return !results().empty(); }));
    advance(7000, 500);
    ASSERT_EQ(results().size(), 1u);
    EXPECT_TRUE(results()[0].first);
    EXPECT_FALSE(nat.receive(nullptr, 100)) << "no DETECT of a second burst";

    std::shared_ptr<channel> over;
    run_on_poll(service_, [&] {
        over = channel::create_over_traverser(service_, traverser_);
        EXPECT_EQ(over->state(), channel::running);
        EXPECT_EQ(over->connection_type(), ice::direct);
    });
    Record delivered;
    over->register_handler(collector_of(delivered), 116);
    run_on_poll(service_, [] {});  // the registration is in place
    nat.send(std::string("\xF0\x03", 2) + "thello", base);
    nat.send(std::string("\xF0\x04", 2) + "tignored", base);
    ASSERT_TRUE(eventually([&] { return packets(delivered).size() == 1; }));
    EXPECT_TRUE(eventually(
        [] { return logged("SYMM TRAVERSAL: refused a probe packet of unknown type 0xF004"); }));
    EXPECT_EQ(packets(delivered)[0], "hello");
    over->async_send(buffer("yo", 2), nullptr, 117);
    EXPECT_EQ(nat.receive(), std::string("\xF0\x03uyo", 5));
    advance(2000);
    EXPECT_EQ(nat.receive(), std::string("\xF0\x03\x00", 3)) << "the keep-alive";
    std::thread closer([&] { over->close(); });
    closer.join();
    run_on_poll(service_, [&] { EXPECT_FALSE(traverser_->has_path()); });
    nat.send(std::string("\xF0\x03", 2) + "tlate", base);
    advance(3000);
    EXPECT_EQ(packets(delivered).size(), 1u);
}

// Calling side, both port-restricted: it sends its mapped address as type 85,
// probes nothing after the callee's type 86 and reports failure 6000 ms later.
TEST_F(SymmNatTraverserTest, CallingSideBetweenPortRestrictedNatsFailsAfterSixSeconds) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const int detects_before = count_log_containing("send detect packet");
    make_traverser(false, false);
    run_on_poll(service_, [&] { traverser_->start_initiate(7); });
    ASSERT_TRUE(eventually([&] { return mapped_from_traverser(85).has_value(); }));
    EXPECT_TRUE(logged("SYMM TRAVERSAL (calleR): send binding request to stun server"));
    run_on_poll(service_, [&] { EXPECT_EQ(traverser_->initiate_id(), 7u); });
    ProbeSocket nat("127.0.0.1");
    peer_send(mapped_message(86, nat.port(), INADDR_LOOPBACK));
    ASSERT_TRUE(eventually([&] { return count_log_containing("from calleE") > 0; }));
    const std::int64_t start = pr::steady_ms();
    ASSERT_TRUE(advance_until([&] { return !results().empty(); }, 7000, 10));
    EXPECT_FALSE(results()[0].first);
    // The first burst runs from a zero-delay timer, which the poll thread may
    // take up a few of the clock's 10 ms steps late on a busy machine.
    EXPECT_GE(results()[0].second - start, 6000);
    EXPECT_LE(results()[0].second - start, 6100);
    EXPECT_FALSE(nat.receive(nullptr, 100));
    EXPECT_EQ(count_log_containing("send detect packet"), detects_before);
}

// Both symmetric: the calling side fires ten candidate sockets at ports
// +1..+10 in each burst, the same sockets again 3000 ms later.
TEST_F(SymmNatTraverserTest, CallingSideBetweenSymmetricNatsProbesFromTenSocketsTwice) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(count_log_containing("S->S, send detect packet"), 0);
    make_traverser(true, true);
    run_on_poll(service_, [&] { traverser_->start_initiate(1); });
    ASSERT_TRUE(eventually([&] { return mapped_from_traverser(85).has_value(); }));
    ProbeSocket nat("127.0.0.1");
    // The fifth candidate socket's target is the probe socket.
    peer_send(mapped_message(86, static_cast<std::uint16_t>(nat.port() - 5), INADDR_LOOPBACK));
    sockaddr_in first{}, second{};
    ASSERT_EQ(nat.receive(&first), std::string("\xF0\x01", 2));
    advance(3000, 100);
    ASSERT_EQ(nat.receive(&second), std::string("\xF0\x01", 2));
    EXPECT_EQ(first.sin_port, second.sin_port) << "the second burst reuses the sockets";
    // The burst goes on after the probe socket's packet: its end is awaited.
    EXPECT_TRUE(eventually(
        [&] { return count_log_containing("S->S, send detect packet to predicted port") >= 20; }));
    run_on_poll(service_, [] {});
    EXPECT_EQ(count_log_containing("S->S, send detect packet to predicted port"), 20);
    // A DETECT back to that socket is answered from it and selects the path.
    nat.send(std::string("\xF0\x01", 2), first);
    EXPECT_EQ(nat.receive(), std::string("\xF0\x02", 2));
    ASSERT_TRUE(eventually([&] { return !results().empty(); }));
    EXPECT_TRUE(results()[0].first);
}

// A mapped address with nowhere to probe, or cut short, is refused with a
// log line: the called side neither asks the STUN server nor probes. Address
// 0 would have sent its DETECTs to this host.
TEST_F(SymmNatTraverserTest, CalledSideRefusesAMappedAddressWithNowhereToProbe) {
    ASSERT_NO_FATAL_FAILURE(connect());
    make_traverser(true, false);
    ProbeSocket nat("127.0.0.1");
    const struct {
        const char* name;
        std::string message;
        std::string logged;
    } cases[] = {
        {"short", mapped_message(85, nat.port(), INADDR_LOOPBACK).substr(0, 6),
         "refused a mapped address of 5 bytes, 6 expected"},
        {"address 0", mapped_message(85, nat.port(), INADDR_ANY),
         "refused the mapped address 0.0.0.0:" + std::to_string(nat.port())},
        {"port 0", mapped_message(85, 0, INADDR_LOOPBACK),
         "refused the mapped address 127.0.0.1:0, nowhere to probe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int refusals_before = count_log_containing(c.logged);
        peer_send(c.message);
        EXPECT_TRUE(eventually([&] { return count_log_containing(c.logged) > refusals_before; }));
    }
    run_on_poll(service_, [] {});
    EXPECT_FALSE(mapped_from_traverser(86)) << "no request to the STUN server";
    EXPECT_FALSE(nat.receive(nullptr, 300)) << "no DETECT";
    EXPECT_TRUE(results().empty());
}

TEST_F(SymmNatTraverserTest, CloseFromAnotherThreadDoesNotWaitAndEndsTheAttempt) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const int detects_before = count_log_containing("send detect packet");
    make_traverser(false, true);
    std::thread closer([&] { traverser_->close(); });
    closer.join();
    peer_send(mapped_message(86, 4000, INADDR_LOOPBACK));
    advance(7000, 500);
    EXPECT_TRUE(results().empty()) << "a closed traverser reports nothing";
    EXPECT_EQ(count_log_containing("send detect packet"), detects_before);
}

// The called side needs the server's address for its request: when the name
// did not resolve it looks it up again, and sends nothing while it has none
// (a request to 0.0.0.0 would reach this host).
TEST_F(SymmNatTraverserTest, CalledSideSendsNoRequestWithoutTheServersAddress) {
    ASSERT_NO_FATAL_FAILURE(connect());
    config_->set("stun.server", "stun.invalid");
    config_->set("stun.port", std::to_string(responder_.port()));
    make_traverser(true, false);
    ASSERT_TRUE(eventually([&] { return count_log_containing("resolved as 00000000") == 1; }));
    ProbeSocket nat("127.0.0.1");
    peer_send(mapped_message(85, nat.port(), INADDR_LOOPBACK));
    ASSERT_TRUE(eventually([&] { return count_log_containing("resolved as 00000000") == 2; }));
    advance(7000, 500);
    EXPECT_EQ(responder_.classic_requests(), 0);
    EXPECT_FALSE(mapped_from_traverser(86));
    EXPECT_FALSE(nat.receive(nullptr, 100));
}

#if VEMBA_THREAD_CHECKS_ON
// What belongs to the poll thread stops the program, where the contract was
// broken, when another thread calls it.
TEST_F(ChannelTest, PollThreadOnlyCallsFromAnotherThreadAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto first = make_channel(relay_);
    auto second = make_channel(relay_);
    std::shared_ptr<datagram_socket> socket;
    run_on_poll(service_, [&] { socket = datagram_socket::create(service_, INADDR_LOOPBACK, 0); });
    ASSERT_TRUE(socket);
    const struct {
        const char* call;
        std::function<void()> run;
    } cases[] = {
        {"channel::inherit_handlers", [&] { first->inherit_handlers(*second); }},
        {"datagram_socket::local_port", [&] { (void)socket->local_port(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_DEATH(c.run(), "thread check failed: on_poll_thread");
    }
    first->close();
    second->close();
    socket->close();
}
#endif

}  // namespace
}  // namespace zindrok::network
