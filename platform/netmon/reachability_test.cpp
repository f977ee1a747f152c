#include "platform/netmon/reachability.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/netmon/netmon_test_support.h"

namespace vemba::netmon {
namespace {

TEST(Reachability, OnlyNamesWithALetterAtBothEndsAreLookedUp) {
    struct Case {
        const char* host;
        bool looked_up;
        std::optional<uint32_t> address;
    } cases[] = {
        {"127.0.0.1", false, htonl(0x7F000001)},
        {"192.0.2.1", false, htonl(0xC0000201)},
        {"host1", false, std::nullopt},
        {"1host", false, std::nullopt},
        {"", false, std::nullopt},
        {"probe.example.org", true, htonl(0x0A000001)},
    };
    for (const Case& c : cases) {
        int lookups = 0;
        auto resolver = [&](const std::string&) -> std::optional<uint32_t> {
            ++lookups;
            return htonl(0x0A000001);
        };
        EXPECT_EQ(probe_address(c.host, resolver), c.address) << c.host;
        EXPECT_EQ(lookups, c.looked_up ? 1 : 0) << c.host;
    }
}

TEST(Reachability, LoopbackAnswersByAddressAndByName) {
    EXPECT_TRUE(probe_reachability("127.0.0.1"));
    EXPECT_TRUE(probe_reachability("localhost"));
    EXPECT_FALSE(probe_reachability("host1"));
}

TEST(Reachability, AHostThatIgnoresEchoesIsUnreachableAfterTheWait) {
    ASSERT_TRUE(testing::run("sysctl -qw net.ipv4.icmp_echo_ignore_all=1"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_reachability("127.0.0.1"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
}

TEST(Reachability, ConnectedNeedsAnInterfaceBesidesLoopbackWithAnAddress) {
    EXPECT_FALSE(system_connected());
    ASSERT_TRUE(testing::veth_up());
    ASSERT_TRUE(testing::ipv4_only());
    EXPECT_FALSE(system_connected());  // up, but no address
    ASSERT_TRUE(testing::run("ip addr add 10.9.0.1/24 dev v0"));
    EXPECT_TRUE(system_connected());
    ASSERT_TRUE(testing::run("ip link set v0 down"));
    EXPECT_FALSE(system_connected());
}

}  // namespace
}  // namespace vemba::netmon
