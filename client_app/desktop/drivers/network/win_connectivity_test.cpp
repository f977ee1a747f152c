// The connectivity driver in a private network namespace: reachability of
// the configured probe host, the connected state, and one kNetworkChange at
// "jingle" per change of the namespace's network configuration.
#include "client_app/desktop/drivers/network/win_connectivity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client_app/desktop/engine/engine_test_support.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/util/global_config.h"
#include "platform/netmon/netmon_test_support.h"

namespace zindrok::network {
namespace {

namespace netmon_testing = vemba::netmon::testing;
using vemba_pc::testing::Bus;
using vemba_pc::testing::RecordingReceiver;

class WinConnectivityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(netmon_testing::ipv4_only());
        config_ = std::make_shared<config::PTreeConfig>();
        config_->set("reachability.server", "127.0.0.1");
        util::GlobalConfig::getInstance()->setConfig(config_);
        handle_ = Bus::attach(jingle_, "jingle");
    }
    void TearDown() override {
        Bus::detach(handle_);
        util::GlobalConfig::deleteInstance();
    }

    Bus bus_;
    RecordingReceiver jingle_;
    uint32_t handle_ = 0;
    std::shared_ptr<config::PTreeConfig> config_;
};

TEST_F(WinConnectivityTest, ProbesTheConfiguredHostAndReportsTheConnectedState) {
    WinConnectivity connectivity;
    EXPECT_TRUE(connectivity.isReachable());
    EXPECT_EQ(connectivity.probeNetworkStatus().reachable, true);
    config_->set("reachability.server", "host1");
    EXPECT_TRUE(connectivity.isReachable());  // not read again until reloaded
    connectivity.reloadReachabilityServer();
    EXPECT_FALSE(connectivity.isReachable());

    NetworkStatus status = connectivity.getNetworkStatus();
    EXPECT_FALSE(status.reachable);  // only loopback
    EXPECT_EQ(status.connection_type, kConnectionUnknown);
    ASSERT_TRUE(netmon_testing::veth_up());
    ASSERT_TRUE(netmon_testing::run("ip addr add 10.9.0.1/24 dev v0"));
    status = connectivity.getNetworkStatus();
    EXPECT_TRUE(status.reachable);
    EXPECT_EQ(status.connection_type, kConnectionUnknown);
    EXPECT_TRUE(connectivity.lockNetwork());
    EXPECT_TRUE(connectivity.unlockNetwork());
}

TEST_F(WinConnectivityTest, EachChangeReachesJingleOnce) {
    WinConnectivity connectivity;
    const char* actions[] = {
        netmon_testing::kVethUp,
        "ip addr add 10.9.0.1/24 dev v0",
        "ip addr del 10.9.0.1/24 dev v0",
        "ip link set v0 down",
    };
    for (const char* action : actions) {
        ASSERT_TRUE(netmon_testing::run(action)) << action;
        std::vector<messaging::MsgPtr> posted = jingle_.take(1);
        ASSERT_EQ(posted.size(), 1u) << action;
        EXPECT_EQ(posted[0]->type(), 10081);
        // Past the window in which later notices join the first: nothing more.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(jingle_.count(), 0u) << action;
    }
}

TEST_F(WinConnectivityTest, DestroyingTheDriverWhileTheMonitorWaitsReturnsAtOnce) {
    auto connectivity = std::make_unique<WinConnectivity>();
    const auto start = std::chrono::steady_clock::now();
    connectivity.reset();
    // A wait the stop did not end would never return: the test's time-out
    // would end it instead.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(jingle_.count(), 0u);
}

}  // namespace
}  // namespace zindrok::network
