// The classic NAT type test (the stun_nat_type tool) against stund behind
// every NAT kind the laboratory emulates, and against stund on loopback.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "stack/nat/classic_binding.h"
#include "tests/nat/nat_lab_test_support.h"

namespace nat_test {
namespace {

struct Case {
    const char* kind;
    const char* type_name;
    const char* mapped_address;  // the address part of the mapped address; "" for none
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.kind; }

class ClassicNatTest : public ::testing::TestWithParam<Case> {};

TEST_P(ClassicNatTest, StundBehindTheNatGivesItsType) {
    const Case& c = GetParam();
    NatLab lab(c.kind);
    ASSERT_TRUE(lab.ok());
    const NatLab::Run run = lab.run_in_client(tool_path() + " " + kServer + " " +
                                              std::to_string(kStundPort) + " --rto 50");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string expected_first_line = std::string(c.type_name) + "\n";
    ASSERT_EQ(run.output.substr(0, expected_first_line.size()), expected_first_line) << run.output;
    const std::string mapped = run.output.substr(expected_first_line.size());
    if (*c.mapped_address == '\0') {
        EXPECT_EQ(mapped, "");
    } else {
        EXPECT_EQ(mapped.rfind(std::string(c.mapped_address) + ":", 0), 0u) << mapped;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClassicNatTest,
                         ::testing::Values(Case{"open", "Open", kClient},
                                           Case{"firewall", "Symmetric UDP", kClient},
                                           Case{"full-cone", "Full Cone", kNatOutside},
                                           Case{"restricted", "Restricted", kNatOutside},
                                           Case{"port-restricted", "Port Restricted", kNatOutside},
                                           Case{"symmetric", "Symmetric", kNatOutside},
                                           Case{"blocked", "Blocked", ""}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.kind; *p != '\0'; ++p) {
                                 if (*p != '-') name += *p;
                             }
                             return name;
                         });

// The host address is the one address of the up, non-loopback interfaces;
// with a second address there is none.
TEST(HostAddressTest, OneInterfaceAddressOrNone) {
    NatLab lab("open");
    ASSERT_TRUE(lab.ok());
    ASSERT_TRUE(lab.enter_client());
    EXPECT_EQ(stack::nat::zindrok_get_host_ipv4(AF_INET), 0xC6130002u);  // 198.19.0.2
    ASSERT_EQ(lab.run_in_client("ip addr add 198.19.0.3/24 dev c0").status, 0);
    EXPECT_EQ(stack::nat::zindrok_get_host_ipv4(AF_INET), 0u);
    ASSERT_EQ(lab.run_in_client("ip addr del 198.19.0.3/24 dev c0").status, 0);
    ASSERT_EQ(lab.run_in_client("ip link set c0 down").status, 0);
    EXPECT_EQ(stack::nat::zindrok_get_host_ipv4(AF_INET), 0u);  // down, and loopback never counts
}

// Without a NAT the mapped address is the test socket's own: bound to the
// host address at a port in [42000, 65000), and with a second address (no
// host address) to any address in the same range.
TEST(HostAddressTest, TheTestSocketBindsInThePortRange) {
    NatLab lab("open");
    ASSERT_TRUE(lab.ok());
    for (const bool second_address : {false, true}) {
        SCOPED_TRACE(second_address ? "two addresses" : "one address");
        if (second_address) {
            ASSERT_EQ(lab.run_in_client("ip addr add 198.19.0.3/24 dev c0").status, 0);
        }
        const NatLab::Run run = lab.run_in_client(tool_path() + " " + kServer + " " +
                                                  std::to_string(kStundPort) + " --rto 50");
        ASSERT_EQ(run.status, 0) << run.output;
        const auto colon = run.output.rfind(':');
        ASSERT_NE(colon, std::string::npos) << run.output;
        EXPECT_NE(run.output.find(std::string(kClient) + ":"), std::string::npos) << run.output;
        const int port = std::atoi(run.output.c_str() + colon + 1);
        EXPECT_GE(port, 42000) << run.output;
        EXPECT_LT(port, 65000) << run.output;
    }
}

TEST(ClassicNatToolTest, UsageErrorsExitWithTwo) {
    EXPECT_EQ(run_command(tool_path() + " 2>/dev/null").status, 2);
    EXPECT_EQ(run_command(tool_path() + " 127.0.0.1 0 2>/dev/null").status, 2);
    EXPECT_EQ(run_command(tool_path() + " 127.0.0.1 3478 --rto x 2>/dev/null").status, 2);
}

}  // namespace
}  // namespace nat_test
