#include "client_core/common/network/network_service.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client_core/common/network/test_support.h"
#include "client_core/common/network/timer.h"

namespace zindrok::network {
namespace {

using testing::count_log;
using testing::eventually;
using testing::log_lines;
using testing::logged;
using testing::NetworkTest;
using testing::run_on_poll;

constexpr const char* kWaitPrefix = "pj io queue polling with interval";
constexpr const char* kUnlimitedWait = "pj io queue polling with interval (-1, -1)";

TEST_F(NetworkTest, HandlersPostedFromFourThreadsRunInOrderPerThread) {
    constexpr int kThreads = 4, kPerThread = 2000;
    std::vector<std::pair<int, int>> ran;  // poll thread only
    std::atomic<int> count{0};
    std::atomic<bool> off_thread{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                service_->post([&, t, i] {
                    if (!service_->in_service_thread()) off_thread = true;
                    ran.emplace_back(t, i);
                    ++count;
                });
            }
        });
    }
    for (auto& p : posters) p.join();
    ASSERT_TRUE(eventually([&] { return count == kThreads * kPerThread; }));
    EXPECT_FALSE(off_thread);
    run_on_poll(service_, [&] {
        std::vector<int> next(kThreads, 0);
        for (auto [t, i] : ran) {
            ASSERT_EQ(i, next[t]) << "thread " << t;
            ++next[t];
        }
    });
}

TEST_F(NetworkTest, PostFromThePollThreadRunsInTheSamePassAfterEarlierWork) {
    std::vector<int> order;
    run_on_poll(service_, [&] {
        service_->post([&] { order.push_back(2); });
        service_->post([&] { order.push_back(3); });
        order.push_back(1);
    });
    run_on_poll(service_, [] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// The poll loop's wait lines logged so far, and the last of them.
std::vector<std::string> wait_lines() {
    std::vector<std::string> waits;
    for (std::string& line : log_lines()) {
        if (line.rfind(kWaitPrefix, 0) == 0) waits.push_back(std::move(line));
    }
    return waits;
}

TEST_F(NetworkTest, PostDuringAWaitWithoutTimeLimitRunsPromptly) {
    EXPECT_FALSE(service_->in_service_thread());
    const std::string kChannelRead = "in network_service::on_notification_data_read 0";
    // Several rounds: each post after the first must still send its wake-up.
    size_t waits_seen = 0;
    for (int i = 0; i < 5; ++i) {
        // The loop has settled into a new unlimited wait (no timers, channel
        // ready): the last round's wait line stays the last until the loop
        // waits again.
        ASSERT_TRUE(eventually([&] {
            const std::vector<std::string> waits = wait_lines();
            return waits.size() > waits_seen && waits.back() == kUnlimitedWait;
        })) << "round "
            << i;
        const size_t waits_before = wait_lines().size();
        const int reads_before = count_log(kChannelRead);
        std::atomic<bool> ran{false};
        std::atomic<size_t> waits_when_ran{0};
        service_->post([&] {
            waits_when_ran = wait_lines().size();
            ran = true;
        });
        // Without the wake-up the post would wait for ever; with the 100 ms
        // fallback poll a limited wait would come before it. Its latency is
        // measured by bench/network (BM_PostLatencyAtRate).
        ASSERT_TRUE(eventually([&] { return ran.load(); })) << "round " << i;
        EXPECT_EQ(waits_when_ran.load(), waits_before) << "round " << i;
        waits_seen = waits_when_ran.load();
        EXPECT_GT(count_log(kChannelRead), reads_before) << "round " << i;
    }
}

TEST_F(NetworkTest, WorkPostedByATimerCallbackRunsWithoutWaitingForIo) {
    // A bare heap entry, whose callback does not run the queue itself; no
    // other timer is armed, so the loop would wait without a time limit.
    std::atomic<bool> ran{false};
    run_on_poll(service_, [&] {
        service_->timer_heap().schedule(pr::deadline_after(1),
                                        [&] { service_->post([&] { ran = true; }); });
    });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST_F(NetworkTest, BrokenWakeupChannelIsRestartedAndPostsStillWake) {
    ASSERT_TRUE(eventually([] { return logged(kUnlimitedWait); }));
    service_->break_wakeup_channel_for_testing();
    ASSERT_TRUE(eventually([&] { return service_->wakeup_restarts() == 1; }));
    EXPECT_TRUE(logged("restart tcp socket pipe"));
    EXPECT_TRUE(logged("error: in network_service::on_notification_data_read, status 70016"));

    std::atomic<int> ran{0};
    service_->post([&] { ++ran; });
    ASSERT_TRUE(eventually([&] { return ran == 1; }));

    // A post racing the restart still runs, whichever side notices first.
    service_->break_wakeup_channel_for_testing();
    service_->post([&] { ++ran; });
    ASSERT_TRUE(eventually([&] { return ran == 2 && service_->wakeup_restarts() == 2; }));
    service_->post([&] { ++ran; });
    ASSERT_TRUE(eventually([&] { return ran == 3; }));
}

TEST_F(NetworkTest, StopRunsRemainingWorkAndIsSafeTwice) {
    std::atomic<bool> last_ran{false};
    run_on_poll(service_, [&] {
        // Queued behind the running handler: stop must still run it.
        service_->post([&] { last_ran = true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    service_->post([&] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    service_->post([&] { last_ran = true; });
    service_->stop();
    EXPECT_TRUE(last_ran);
    EXPECT_FALSE(service_->in_service_thread());
    service_->stop();
    std::thread other([&] { service_->stop(); });
    other.join();
    shutdown();
    shutdown();
    EXPECT_FALSE(network_service::get_instance());
}

TEST_F(NetworkTest, StopFromThePollThreadEndsTheLoop) {
    service_->post([&] { service_->stop(); });
    service_->join();  // returns once the loop has ended by itself
    EXPECT_FALSE(service_->in_service_thread());
}

TEST_F(NetworkTest, ObjectIdsCountFromOneAndAddressesFormat) {
    auto a = timer::create(service_);
    auto b = timer::create(service_);
    EXPECT_EQ(a->object_id(), 1u);
    EXPECT_EQ(b->object_id(), 2u);
    EXPECT_EQ(ip_to_string(0x7F000001u), "127.0.0.1");
    EXPECT_EQ(ip_to_string(0x0A010203u), "10.1.2.3");
    EXPECT_EQ(ip_to_string(0xFFFFFFFFu), "255.255.255.255");
}

TEST_F(NetworkTest, SocketOptionsSetNoDelayAndLogWhatTheyCannotSet) {
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(tcp, 0);
    for (auto set : {set_tcpnodelay, set_nosigpipe}) {
        int off = 0;
        ASSERT_EQ(::setsockopt(tcp, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off), 0);
        set(tcp);
        int value = 0;
        socklen_t len = sizeof value;
        ASSERT_EQ(::getsockopt(tcp, IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
        EXPECT_EQ(value, 1);
    }
    ::close(tcp);
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    set_tcpnodelay(udp);
    ::close(udp);
    EXPECT_TRUE(
        logged("pj_sock_setsockopt(pj_TCP_NODELAY), st = " + std::to_string(120000 + ENOPROTOOPT)));
}

TEST_F(NetworkTest, InitializeFailsLoudlyWhenNoDescriptorIsLeft) {
#ifdef VEMBA_SANITIZER_NEEDS_DESCRIPTORS
    GTEST_SKIP() << "the sanitizer's own checks need free descriptors";
#endif
    shutdown();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const bool ok = initialize();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(network_service::get_instance());
    EXPECT_TRUE(logged("network_servcie: cannot create the io queue, st = 120024"));
    EXPECT_TRUE(logged("cannot create the network service"));
}

TEST_F(NetworkTest, WithoutAWakeupChannelTheLoopPollsAndRemakesItLater) {
#ifdef VEMBA_SANITIZER_NEEDS_DESCRIPTORS
    GTEST_SKIP() << "the sanitizer's own checks need free descriptors";
#endif
    ASSERT_TRUE(eventually([] { return logged(kUnlimitedWait); }));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = 3;  // open descriptors stay usable; no new one can be made
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    service_->break_wakeup_channel_for_testing();
    const bool fell_back = eventually([] {
        return logged("network_servcie: cannot create socket for tcp pipe, st = 120024") &&
               logged("pj io queue polling with interval (0, 100)");
    });
    std::atomic<int> ran{0};
    service_->post([&] { ++ran; });
    const bool ran_without_channel = eventually([&] { return ran == 1; });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_TRUE(fell_back);
    EXPECT_TRUE(ran_without_channel);
    EXPECT_EQ(service_->wakeup_restarts(), 0);

    ASSERT_TRUE(eventually([&] { return service_->wakeup_restarts() == 1; }));
    service_->post([&] { ++ran; });
    ASSERT_TRUE(eventually([&] { return ran == 2; }));
    EXPECT_EQ(testing::count_log("network_servcie: cannot create socket for tcp pipe, st = 120024"),
              1);
}

}  // namespace
}  // namespace zindrok::network
