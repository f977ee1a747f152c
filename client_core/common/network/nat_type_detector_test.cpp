// The NAT type detector against STUN ports of the test's own on loopback, in
// fake time: the attempt schedule, the results, the cache, reset and close.
#include "client_core/common/network/nat_type_detector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/network/test_support.h"
#include "client_core/common/util/global_config.h"

namespace zindrok::network {
namespace {

using testing::eventually;

// A UDP port on 127.0.0.1 that records the requests it gets (with the fake
// time of their arrival) and answers each with what `reply` makes of it
// (nothing when it returns no bytes).
class FakeStunPort {
  public:
    using Reply = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request,
                                                     const sockaddr_in& from)>;
    explicit FakeStunPort(Reply reply = {}) : reply_(std::move(reply)) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t size = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeStunPort() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    size_t received() const {
        std::lock_guard<std::mutex> guard(lock_);
        return times_.size();
    }
    std::vector<int64_t> times() const {
        std::lock_guard<std::mutex> guard(lock_);
        return times_;
    }

  private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            std::vector<uint8_t> bytes(2000);
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = recvfrom(fd_, bytes.data(), bytes.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &size);
            if (n <= 0) continue;
            bytes.resize(static_cast<size_t>(n));
            {
                std::lock_guard<std::mutex> guard(lock_);
                times_.push_back(pr::steady_ms());
            }
            if (!reply_) continue;
            const std::vector<uint8_t> answer = reply_(bytes, from);
            if (!answer.empty()) {
                sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       sizeof from);
            }
        }
    }

    Reply reply_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<int64_t> times_;  // guarded by lock_
    std::thread thread_;
};

// A classic Binding response to `request` whose MAPPED-ADDRESS holds 192.0.2.9:`mapped_port`.
std::vector<uint8_t> binding_response(const std::vector<uint8_t>& request, uint16_t mapped_port) {
    std::vector<uint8_t> out(32, 0);
    out[0] = 0x01;
    out[1] = 0x01;
    out[3] = 12;
    std::copy(request.begin() + 4, request.begin() + 20, out.begin() + 4);
    const uint8_t attribute[12] = {0x00,
                                   0x01,
                                   0x00,
                                   0x08,
                                   0x00,
                                   0x01,
                                   static_cast<uint8_t>(mapped_port >> 8),
                                   static_cast<uint8_t>(mapped_port),
                                   192,
                                   0,
                                   2,
                                   9};
    std::copy(attribute, attribute + 12, out.begin() + 20);
    return out;
}

FakeStunPort::Reply answer_with(uint16_t mapped_port) {
    return [mapped_port](const std::vector<uint8_t>& request, const sockaddr_in&) {
        return request.size() == 20 ? binding_response(request, mapped_port)
                                    : std::vector<uint8_t>{};
    };
}
// Answers with the port the request came from, as a real server does.
FakeStunPort::Reply answer_with_source() {
    return [](const std::vector<uint8_t>& request, const sockaddr_in& from) {
        return binding_response(request, ntohs(from.sin_port));
    };
}

struct SymmResult {
    std::mutex lock;
    int calls = 0;
    int type = -1;
    uint16_t port1 = 0, port2 = 0;

    nat_type_detector::symm_callback callback() {
        return [this](const nat_type_detector::nat_type& t, uint16_t p1, uint16_t p2) {
            std::lock_guard<std::mutex> guard(lock);
            ++calls;
            type = t;
            port1 = p1;
            port2 = p2;
        };
    }
    int count() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};

class NatTypeDetectorTest : public testing::FakeClockNetworkTest {
  protected:
    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        config_ = std::make_shared<config::PTreeConfig>();
        util::GlobalConfig::getInstance()->setConfig(config_);
        config_->set("stun.server", "127.0.0.1");
        detector_ = std::make_shared<nat_type_detector>(service_);
    }
    void TearDown() override {
        detector_->close();
        detector_.reset();
        FakeClockNetworkTest::TearDown();
        util::GlobalConfig::getInstance()->setConfig(nullptr);
    }
    void use_ports(const FakeStunPort& first, const FakeStunPort& second) {
        config_->set("stun.port", std::to_string(first.port()));
        config_->set("stun.port2", std::to_string(second.port()));
    }
    // Advances fake time in 500 ms steps until `done` or `steps` steps. Each
    // step first waits for what happens in real time: the name lookup before
    // an attempt, whose end arms the next attempt's timer, and `arrived(step)`
    // (1 for the first), such as the answers to the attempts so far.
    void step_until(
        const std::function<bool()>& done, int steps,
        const std::function<bool(int)>& arrived = [](int) { return true; }) {
        for (int step = 1; step <= steps && !done(); ++step) {
            settle();
            ASSERT_TRUE(eventually([&] { return done() || (timer_armed() && arrived(step)); }))
                << "step " << step;
            clock_->advance(500);
        }
        settle();
    }
    // Whether a timer waits on the poll thread: the detector's next attempt.
    bool timer_armed() {
        size_t armed = 0;
        testing::run_on_poll(service_, [&] { armed = service_->timer_heap().count(); });
        return armed > 0;
    }
    // Datagrams the detector has received, by its log.
    static int answers_received() {
        int n = 0;
        for (const std::string& line : testing::log_lines())
            n += line.rfind("nat_type_detector: server send back something", 0) == 0;
        return n;
    }

    std::shared_ptr<config::PTreeConfig> config_;
    std::shared_ptr<nat_type_detector> detector_;
};

TEST_F(NatTypeDetectorTest, SilentServerGetsTenAttemptsHalfASecondApartThenBlocked) {
    FakeStunPort first, second;
    use_ports(first, second);
    const int64_t start = pr::steady_ms();
    SymmResult result;
    detector_->async_symm_detect(result.callback());
    for (size_t attempt = 1; attempt <= 10; ++attempt) {
        ASSERT_TRUE(eventually([&] {
            return first.received() == attempt && second.received() == attempt;
        })) << "attempt "
            << attempt;
        EXPECT_EQ(result.count(), 0);
        testing::run_on_poll(service_, [] {});  // the attempt has armed its timer
        clock_->advance(500);
    }
    ASSERT_TRUE(eventually([&] { return result.count() == 1; }));
    EXPECT_EQ(result.type, nat_type_detector::nat_type_blocked);
    EXPECT_EQ(result.port1, 0);
    EXPECT_EQ(result.port2, 0);
    std::vector<int64_t> expected;
    for (int i = 0; i < 10; ++i) expected.push_back(start + 500 * i);
    EXPECT_EQ(first.times(), expected);
    EXPECT_EQ(second.times(), expected);
    EXPECT_TRUE(detector_->is_udp_blocked());
    EXPECT_TRUE(testing::logged(
        "nat_type_detector: result: symm_type 3, port1 0, port2 0, src_port1 0, src_port2 0"));
    // Nothing more is sent, and the result is cached.
    clock_->advance(5000);
    settle();
    EXPECT_EQ(first.received(), 10u);
    SymmResult cached;
    detector_->async_symm_detect(cached.callback());
    ASSERT_TRUE(eventually([&] { return cached.count() == 1; }));
    EXPECT_EQ(cached.type, nat_type_detector::nat_type_blocked);
}

TEST_F(NatTypeDetectorTest, EqualMappedPortsGiveNonSymmetricAndServeFromTheCacheUntilReset) {
    FakeStunPort first(answer_with_source()), second(answer_with_source());
    use_ports(first, second);
    EXPECT_TRUE(detector_->is_udp_blocked());
    SymmResult result;
    detector_->async_symm_detect(result.callback());
    ASSERT_TRUE(eventually([&] { return result.count() == 1; }));
    EXPECT_EQ(result.type, nat_type_detector::nat_type_non_symmetric);
    EXPECT_NE(result.port1, 0);
    EXPECT_EQ(result.port1, result.port2);
    EXPECT_FALSE(detector_->is_udp_blocked());

    // From the cache: at once, nothing sent; an empty callback does nothing.
    SymmResult cached;
    detector_->async_symm_detect(cached.callback());
    detector_->async_symm_detect({});
    ASSERT_TRUE(eventually([&] { return cached.count() == 1; }));
    EXPECT_EQ(cached.type, nat_type_detector::nat_type_non_symmetric);
    EXPECT_EQ(cached.port1, result.port1);
    EXPECT_EQ(first.received() + second.received(), 2u);
    EXPECT_TRUE(testing::logged("nat_type_detector: cached result: symm_type 9, port1 " +
                                std::to_string(result.port1) + ", port2 " +
                                std::to_string(result.port2)));

    // reset forgets the result and the flag; the next request asks again.
    detector_->reset();
    testing::run_on_poll(service_, [] {});
    EXPECT_TRUE(detector_->is_udp_blocked());
    SymmResult again;
    detector_->async_symm_detect(again.callback());
    ASSERT_TRUE(eventually([&] { return again.count() == 1; }));
    EXPECT_EQ(first.received() + second.received(), 4u);
    EXPECT_EQ(again.type, nat_type_detector::nat_type_non_symmetric);
}

TEST_F(NatTypeDetectorTest, DifferentMappedPortsGiveSymmetric) {
    FakeStunPort first(answer_with(1111)), second(answer_with(2222));
    use_ports(first, second);
    SymmResult result;
    detector_->async_symm_detect(result.callback());
    ASSERT_TRUE(eventually([&] { return result.count() == 1; }));
    EXPECT_EQ(result.type, nat_type_detector::nat_type_symmetric);
    // In the order the answers came.
    EXPECT_TRUE((result.port1 == 1111 && result.port2 == 2222) ||
                (result.port1 == 2222 && result.port2 == 1111));
}

TEST_F(NatTypeDetectorTest, AnswersFromOneServerPortOnlyFillOneSlot) {
    FakeStunPort first(answer_with(1111)), second;
    use_ports(first, second);
    SymmResult result;
    const int earlier_answers = answers_received();
    detector_->async_symm_detect(result.callback());
    // Ten attempts, each answered by the first port before the next.
    step_until(
        [&] { return result.count() == 1; }, 40,
        [&](int step) { return answers_received() - earlier_answers >= std::min(step, 10); });
    ASSERT_EQ(result.count(), 1);
    EXPECT_EQ(result.type, nat_type_detector::nat_type_blocked);
    EXPECT_EQ(answers_received() - earlier_answers, 10);
    // The port reads the attempts in real time and may lag behind.
    ASSERT_TRUE(eventually([&] { return first.received() >= 10u; }));
    EXPECT_EQ(first.received(), 10u);
    // UDP came back, even though no result did.
    EXPECT_FALSE(detector_->is_udp_blocked());
}

TEST_F(NatTypeDetectorTest, AnyDatagramClearsTheBlockedFlag) {
    FakeStunPort first([](const std::vector<uint8_t>&, const sockaddr_in&) {
        return std::vector<uint8_t>{'h', 'i'};
    });
    FakeStunPort second;
    use_ports(first, second);
    detector_->async_symm_detect({});
    ASSERT_TRUE(eventually([&] { return !detector_->is_udp_blocked(); }));
    EXPECT_TRUE(testing::logged("nat_type_detector: server send back something, 2"));
}

// A reply the detection cannot use is refused with a log line and fills no
// slot, whatever the other server port answers.
TEST_F(NatTypeDetectorTest, UnusableRepliesAreRefusedWithALogLine) {
    const struct {
        const char* name;
        FakeStunPort::Reply reply;
        const char* logged;
    } cases[] = {
        {"not a binding response",
         [](const std::vector<uint8_t>&, const sockaddr_in&) {
             return std::vector<uint8_t>{'h', 'i'};
         },
         "nat_type_detector: refused a reply of 2 bytes, not a binding response"},
        {"another request's id",
         [](const std::vector<uint8_t>& request, const sockaddr_in&) {
             std::vector<uint8_t> response = binding_response(request, 1111);
             if (response.size() > 4) response[4] ^= 0xFF;
             return response;
         },
         "nat_type_detector: refused a binding response to no request of ours"},
        {"mapped port 0", answer_with(0),
         "nat_type_detector: refused a binding response mapping port 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStunPort first(c.reply), second(answer_with(2222));
        use_ports(first, second);
        auto detector = std::make_shared<nat_type_detector>(service_);
        SymmResult result;
        detector->async_symm_detect(result.callback());
        EXPECT_TRUE(eventually([&] { return testing::logged(c.logged); }));
        settle();
        EXPECT_EQ(result.count(), 0);
        detector->close();
    }
}

TEST_F(NatTypeDetectorTest, CloseDropsTheCallbackAndStopsTheAttempts) {
    FakeStunPort first, second;
    use_ports(first, second);
    SymmResult result;
    detector_->async_symm_detect(result.callback());
    ASSERT_TRUE(eventually([&] { return first.received() == 1; }));
    testing::run_on_poll(service_, [] {});
    clock_->advance(500);
    ASSERT_TRUE(eventually([&] { return first.received() == 2; }));
    detector_->close();
    testing::run_on_poll(service_, [] {});
    for (int i = 0; i < 12; ++i) {
        clock_->advance(500);
        settle();
    }
    EXPECT_EQ(first.received(), 2u);
    EXPECT_EQ(result.count(), 0);
    // No "blocked" was cached: the next request starts afresh.
    detector_->async_symm_detect({});
    ASSERT_TRUE(eventually([&] { return first.received() == 3; }));
}

TEST_F(NatTypeDetectorTest, CloseKeepsAnEarlierResult) {
    FakeStunPort first(answer_with(1111)), second(answer_with(1111));
    use_ports(first, second);
    SymmResult result;
    detector_->async_symm_detect(result.callback());
    ASSERT_TRUE(eventually([&] { return result.count() == 1; }));
    detector_->close();
    SymmResult cached;
    detector_->async_symm_detect(cached.callback());
    ASSERT_TRUE(eventually([&] { return cached.count() == 1; }));
    EXPECT_EQ(cached.type, nat_type_detector::nat_type_non_symmetric);
    EXPECT_EQ(cached.port1, 1111);
}

TEST_F(NatTypeDetectorTest, UnresolvedServerCountsAsAttemptsAndEndsBlocked) {
    FakeStunPort first, second;
    use_ports(first, second);
    config_->set("stun.server", "stun.example.invalid");
    SymmResult result;
    detector_->async_symm_detect(result.callback());
    step_until([&] { return result.count() == 1; }, 40);
    ASSERT_EQ(result.count(), 1);
    EXPECT_EQ(result.type, nat_type_detector::nat_type_blocked);
    EXPECT_EQ(first.received(), 0u);
}

TEST_F(NatTypeDetectorTest, FullDetectionOfAnUnresolvedServerAnswersErrUnknown) {
    config_->set("stun.server", "stun.example.invalid");
    std::mutex lock;
    std::vector<std::pair<int, std::string>> answers;
    detector_->async_detect([&](const nat_type_detector::nat_type& t, const std::string& name) {
        std::lock_guard<std::mutex> guard(lock);
        answers.emplace_back(t, name);
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return answers.size() == 1;
    }));
    EXPECT_EQ(answers[0], std::make_pair(1, std::string("ErrUnknown")));
    EXPECT_TRUE(detector_->is_udp_blocked());
}

TEST_F(NatTypeDetectorTest, ConstructionLogsTheServer) {
    config_->set("stun.port", "3478");
    config_->set("stun.port2", "3479");
    auto detector = std::make_shared<nat_type_detector>(service_);
    EXPECT_TRUE(testing::logged("Stun host: 127.0.0.1, stun port: 3478, stun port2: 3479"));
}

}  // namespace
}  // namespace zindrok::network
