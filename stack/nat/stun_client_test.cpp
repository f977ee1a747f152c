// Client transactions in fake time: the retransmission schedule, the
// time-out, the response and the response cache.
#include "stack/nat/stun_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "client_base/sys/clock.h"

namespace stack::nat {
namespace {

class StunClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_.install();
        start_ = zindrok::pr::steady_ms();
        to_.sin_family = AF_INET;
        to_.sin_port = htons(3478);
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        client_ = std::make_unique<StunClient>(
            timers_, 500, 10000,
            [this](const std::vector<std::uint8_t>& bytes, const sockaddr_in&) {
                sends_.push_back(zindrok::pr::steady_ms() - start_);
                last_ = bytes;
            });
    }
    // Moves fake time forward in 10 ms steps, polling the heap as the poll thread would.
    void run_for(std::int64_t ms) {
        for (std::int64_t t = 0; t < ms; t += 10) {
            clock_.advance(10);
            timers_.poll(zindrok::pr::steady_ms());
        }
    }
    std::vector<std::uint8_t> response_to(const StunMessage& request) {
        StunMessage r;
        r.type = kBindingResponse;
        r.transaction_id = request.transaction_id;
        r.add_address(attr::kXorMappedAddress, StunAddress::ipv4(0xC0000201, 5000));
        return encode(r);
    }

    zindrok::pr::fake_clock clock_;
    std::int64_t start_ = 0;
    net::TimerHeap timers_;
    sockaddr_in to_{};
    std::unique_ptr<StunClient> client_;
    std::vector<std::int64_t> sends_;
    std::vector<std::uint8_t> last_;
};

TEST_F(StunClientTest, RetransmitsSevenTimesThenTimesOutAfterSixteenRto) {
    int status = -1;
    std::int64_t ended = 0;
    client_->send_request(StunMessage::make(kBindingRequest, true), to_,
                          [&](int s, const StunMessage&, const sockaddr_in&) {
                              status = s;
                              ended = zindrok::pr::steady_ms() - start_;
                          });
    run_for(40000);
    EXPECT_EQ(sends_, (std::vector<std::int64_t>{0, 500, 1500, 3500, 7500, 15500, 31500}));
    EXPECT_EQ(status, kTimedOut);
    EXPECT_EQ(ended, 39500);
    EXPECT_EQ(client_->running(), 0u);
}

TEST_F(StunClientTest, ResponseEndsTheTransactionAndRepeatsAreCachedForTenSeconds) {
    const StunMessage request = StunMessage::make(kBindingRequest, true);
    int calls = 0;
    std::string mapped;
    client_->send_request(request, to_, [&](int s, const StunMessage& r, const sockaddr_in&) {
        ++calls;
        EXPECT_EQ(s, 0);
        mapped = r.address(attr::kXorMappedAddress)->to_string();
    });
    run_for(600);  // one retransmission
    ASSERT_EQ(sends_.size(), 2u);
    const auto answer = response_to(request);
    EXPECT_TRUE(client_->on_datagram(answer.data(), answer.size(), to_));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(mapped, "192.0.2.1:5000");
    // The answer to the retransmission: ours, but no second completion.
    run_for(9000);
    EXPECT_TRUE(client_->on_datagram(answer.data(), answer.size(), to_));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sends_.size(), 2u);  // no retransmission after the response
    // After the cache time the id is forgotten.
    run_for(1100);
    EXPECT_FALSE(client_->on_datagram(answer.data(), answer.size(), to_));
    // Requests and garbage are not ours.
    EXPECT_FALSE(client_->on_datagram(last_.data(), last_.size(), to_));
    const std::uint8_t junk[3] = {1, 2, 3};
    EXPECT_FALSE(client_->on_datagram(junk, sizeof junk, to_));
}

TEST_F(StunClientTest, CancelAllStopsWithoutCompletion) {
    bool called = false;
    client_->send_request(StunMessage::make(kBindingRequest, true), to_,
                          [&](int, const StunMessage&, const sockaddr_in&) { called = true; });
    client_->cancel_all();
    run_for(40000);
    EXPECT_FALSE(called);
    EXPECT_EQ(sends_.size(), 1u);
    EXPECT_EQ(timers_.count(), 0u);
}

TEST_F(StunClientTest, ShorterRtoScalesTheSchedule) {
    client_ = std::make_unique<StunClient>(
        timers_, 100, 10000, [this](const std::vector<std::uint8_t>&, const sockaddr_in&) {
            sends_.push_back(zindrok::pr::steady_ms() - start_);
        });
    int status = -1;
    client_->send_request(StunMessage::make(kBindingRequest, true), to_,
                          [&](int s, const StunMessage&, const sockaddr_in&) { status = s; });
    run_for(7890);
    EXPECT_EQ(status, -1);
    run_for(20);
    EXPECT_EQ(status, kTimedOut);
    EXPECT_EQ(sends_, (std::vector<std::int64_t>{0, 100, 300, 700, 1500, 3100, 6300}));
}

}  // namespace
}  // namespace stack::nat
