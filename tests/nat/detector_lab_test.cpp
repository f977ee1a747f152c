// The NAT type detector against coturn and stund behind emulated NATs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/nat/detector_test_support.h"
#include "tests/nat/nat_lab_test_support.h"

namespace nat_test {
namespace {

struct SymmCase {
    const char* kind;
    int type;
    bool equal_ports;
};

void PrintTo(const SymmCase& c, std::ostream* out) { *out << c.kind; }

class DetectorBehindNatTest : public ::testing::TestWithParam<SymmCase> {};

TEST_P(DetectorBehindNatTest, SymmetricDetectionAgainstCoturn) {
    NatLab lab(GetParam().kind);
    ASSERT_TRUE(lab.ok());
    ASSERT_TRUE(lab.enter_client());
    Client client(kServer, kCoturnPort, kCoturnPort2);
    auto detector = client.detector();
    ASSERT_TRUE(detector);
    Answer answer;
    detector->async_symm_detect(answer.symmetric());
    ASSERT_TRUE(answer.wait(std::chrono::seconds(20)));
    EXPECT_EQ(answer.type, GetParam().type);
    EXPECT_NE(answer.port1, 0);
    EXPECT_NE(answer.port2, 0);
    EXPECT_EQ(answer.port1 == answer.port2, GetParam().equal_ports);
    EXPECT_FALSE(detector->is_udp_blocked());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DetectorBehindNatTest,
                         ::testing::Values(SymmCase{"symmetric", 6, false},
                                           SymmCase{"port-restricted", 9, true}),
                         [](const ::testing::TestParamInfo<SymmCase>& info) {
                             return std::string(info.param.kind[0] == 's' ? "symmetric"
                                                                          : "portrestricted");
                         });

TEST(DetectorBehindNatTest, FullDetectionBehindAFullConeNat) {
    NatLab lab("full-cone");
    ASSERT_TRUE(lab.ok());
    ASSERT_TRUE(lab.enter_client());
    Client client(kServer, kStundPort, kStundPort + 1);
    auto detector = client.detector();
    ASSERT_TRUE(detector);
    Answer answer;
    detector->async_detect(answer.full());
    ASSERT_TRUE(answer.wait(std::chrono::seconds(60)));
    EXPECT_EQ(answer.type, nat_type_detector::nat_type_full_cone);
    EXPECT_EQ(answer.name, "Full Cone");
    EXPECT_FALSE(detector->is_udp_blocked());
}

}  // namespace
}  // namespace nat_test
