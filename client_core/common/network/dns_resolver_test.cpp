#include "client_core/common/network/dns_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "client_core/common/network/test_support.h"

namespace zindrok::network {
namespace {

using testing::eventually;
using testing::NetworkTest;
using testing::run_on_poll;

struct results {
    std::mutex m;
    std::vector<std::vector<unsigned int>> got;
    std::atomic<bool> off_thread{false};
    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return got.size();
    }
    dns_resolver::handler handler(const std::shared_ptr<network_service>& service) {
        return [this, service](const std::vector<unsigned int>& addresses) {
            if (!service->in_service_thread()) off_thread = true;
            std::lock_guard<std::mutex> lock(m);
            got.push_back(addresses);
        };
    }
};

TEST_F(NetworkTest, LiteralsAndLocalhostAreAnsweredWithoutAWorker) {
    results r;
    auto literal = dns_resolver::create(service_);
    auto local = dns_resolver::create(service_);
    literal->async_resolve("10.1.2.3", r.handler(service_));
    ASSERT_TRUE(eventually([&] { return r.size() == 1; }));
    // Asked on the poll thread: delivered later, never inside the call.
    run_on_poll(service_, [&] {
        local->async_resolve_with_retry("localhost", r.handler(service_));
        EXPECT_EQ(r.size(), 1u);
    });
    ASSERT_TRUE(eventually([&] { return r.size() == 2; }));
    EXPECT_EQ(r.got[0], std::vector<unsigned int>{0x0A010203u});
    EXPECT_EQ(r.got[1], std::vector<unsigned int>{0x7F000001u});
    EXPECT_FALSE(r.off_thread);
    EXPECT_EQ(dns_resolver_linux::workers_started(), 0);
}

TEST_F(NetworkTest, AllOnesAddressGoesToTheSystemResolver) {
    results r;
    auto resolver = dns_resolver::create(service_);
    resolver->async_resolve("255.255.255.255", r.handler(service_));
    ASSERT_TRUE(eventually([&] { return r.size() == 1; }));
    EXPECT_EQ(dns_resolver_linux::workers_started(), 1);
    EXPECT_EQ(r.got[0], std::vector<unsigned int>{0xFFFFFFFFu});
    ASSERT_TRUE(eventually([] { return dns_resolver_linux::workers_running() == 0; }));
}

TEST_F(NetworkTest, CancelRightAfterTheRequestStopsDelivery) {
    results r;
    auto literal = dns_resolver::create(service_);
    auto system = dns_resolver::create(service_);
    // Hold the poll thread so that both requests and cancels come before it
    // gets to the requests.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    service_->post([released] { released.wait(); });
    literal->async_resolve("10.1.2.3", r.handler(service_));
    literal->cancel();
    system->async_resolve("255.255.255.255", r.handler(service_));
    system->cancel();
    release.set_value();
    ASSERT_TRUE(eventually([] { return dns_resolver_linux::workers_running() == 0; }));
    run_on_poll(service_, [] {});
    run_on_poll(service_, [] {});
    EXPECT_EQ(r.size(), 0u);
}

TEST_F(NetworkTest, DroppedResolverLivesUntilItsDelivery) {
    results r;
    std::weak_ptr<dns_resolver> watch;
    {
        auto resolver = dns_resolver::create(service_);
        watch = resolver;
        resolver->async_resolve("255.255.255.255", r.handler(service_));
    }
    ASSERT_TRUE(eventually([&] { return r.size() == 1; }));
    ASSERT_TRUE(eventually([] { return dns_resolver_linux::workers_running() == 0; }));
    run_on_poll(service_, [] {});
    EXPECT_TRUE(watch.expired());
}

TEST(DnsRetryScheduleTest, DoublesFromOneSecondThenStaysAtTenMinutes) {
    const int64_t expected[] = {1000,  2000,   4000,   8000,   16000,  32000,
                                64000, 128000, 256000, 512000, 600000, 600000};
    for (unsigned n = 0; n < std::size(expected); ++n) {
        EXPECT_EQ(dns_resolver_linux::retry_delay_ms(n), expected[n]) << n;
    }
    EXPECT_EQ(dns_resolver_linux::retry_delay_ms(1000), 600000);
}

}  // namespace
}  // namespace zindrok::network
