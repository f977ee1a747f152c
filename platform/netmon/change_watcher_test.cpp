#include "platform/netmon/change_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client_base/testing/eventually.h"
#include "platform/netmon/netmon_test_support.h"

namespace vemba::netmon {
namespace {

using vemba_testing::eventually;

// Counts changes on a thread of its own, as the network monitor does.
class CountingWatcher {
  public:
    CountingWatcher() {
        int error = 0;
        subscribed_ = watcher_.subscribe(error);
        thread_ = std::thread([this] {
            int error = 0;
            for (;;) {
                const ChangeWatcher::Outcome outcome = watcher_.wait_for_change(300, error);
                if (outcome == ChangeWatcher::Outcome::kStopped) break;
                if (outcome == ChangeWatcher::Outcome::kChanged) ++changes_;
            }
        });
    }
    ~CountingWatcher() {
        watcher_.stop();
        thread_.join();
    }
    bool subscribed() const { return subscribed_; }
    int changes() const { return changes_.load(); }

  private:
    ChangeWatcher watcher_;
    bool subscribed_ = false;
    std::atomic<int> changes_{0};
    std::thread thread_;
};

TEST(ChangeWatcher, EachConfigurationChangeIsOneChange) {
    ASSERT_TRUE(testing::ipv4_only());
    CountingWatcher watcher;
    ASSERT_TRUE(watcher.subscribed());
    const char* actions[] = {
        testing::kVethUp,
        "ip addr add 10.9.0.1/24 dev v0",
        "ip addr del 10.9.0.1/24 dev v0",
        "ip link set v0 down",
    };
    int expected = 0;
    for (const char* action : actions) {
        ASSERT_TRUE(testing::run(action)) << action;
        ++expected;
        ASSERT_TRUE(eventually([&] { return watcher.changes() >= expected; })) << action;
        // Past the 300 ms in which later notices join the first: no second change.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(watcher.changes(), expected) << action;
    }
}

TEST(ChangeWatcher, StopEndsAWaitAndEveryLaterOne) {
    ChangeWatcher watcher;
    ASSERT_TRUE(watcher.ready());
    int error = 0;
    ASSERT_TRUE(watcher.subscribe(error));
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        EXPECT_EQ(watcher.wait_for_change(300, error), ChangeWatcher::Outcome::kStopped);
        returned = true;
    });
    watcher.stop();
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(watcher.wait_for_change(300, error), ChangeWatcher::Outcome::kStopped);
    EXPECT_TRUE(watcher.pause(60'000));
}

}  // namespace
}  // namespace vemba::netmon
