// The NAT type detector against stund and coturn on loopback (a CTest
// fixture starts them), and against no server at all.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/nat/detector_test_support.h"
#include "tests/nat/nat_lab_test_support.h"

namespace nat_test {
namespace {

int port_of(const char* key) {
    const auto ports = loopback_ports();
    const auto it = ports.find(key);
    EXPECT_NE(it, ports.end()) << "no " << key << " in the loopback servers' ports file";
    return it == ports.end() ? 0 : std::stoi(it->second);
}

TEST(DetectorOnLoopbackTest, CoturnSeesEqualPorts) {
    Client client("127.0.0.1", port_of("COTURN_PORT"), port_of("COTURN_PORT2"));
    auto detector = client.detector();
    ASSERT_TRUE(detector);
    EXPECT_TRUE(detector->is_udp_blocked());
    Answer answer;
    detector->async_symm_detect(answer.symmetric());
    ASSERT_TRUE(answer.wait(std::chrono::seconds(20)));
    EXPECT_EQ(answer.type, nat_type_detector::nat_type_non_symmetric);
    EXPECT_NE(answer.port1, 0);
    EXPECT_EQ(answer.port1, answer.port2);
    EXPECT_FALSE(detector->is_udp_blocked());
}

TEST(DetectorOnLoopbackTest, FullDetectionAgainstStundIsOpen) {
    Client client("127.0.0.1", port_of("STUND_PORT"), port_of("STUND_PORT2"));
    auto detector = client.detector();
    ASSERT_TRUE(detector);
    Answer answer;
    detector->async_detect(answer.full());
    ASSERT_TRUE(answer.wait(std::chrono::seconds(60)));
    EXPECT_EQ(answer.type, nat_type_detector::nat_type_open);
    EXPECT_EQ(answer.name, "Open");
    EXPECT_FALSE(detector->is_udp_blocked());
}

TEST(DetectorOnLoopbackTest, OverlappingFullDetectionsAnswerTheLaterCallbackOnce) {
    Client client("127.0.0.1", port_of("STUND_PORT"), port_of("STUND_PORT2"));
    auto detector = client.detector();
    ASSERT_TRUE(detector);
    Answer first, second;
    // Both requests in one turn of the poll thread, so they surely overlap.
    zindrok::network::network_service::get_instance()->post([&] {
        detector->async_detect(first.full());
        detector->async_detect(second.full());
    });
    ASSERT_TRUE(second.wait(std::chrono::seconds(60)));
    EXPECT_EQ(second.type, nat_type_detector::nat_type_open);
    // The second test's result finds no callback left.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::lock_guard<std::mutex> guard(second.lock);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(first.calls, 0);
}

TEST(DetectorOnLoopbackTest, NoServerGivesBlockedAfterAboutFiveSeconds) {
    // The servers' ports file lives as long as the fixture; a port nobody
    // listens on: the stund pair's ports one below and above are not known
    // to be free, so take a fresh one and let it go.
    const NatLab::Run port = run_command(
        "python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
        "s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])'");
    ASSERT_EQ(port.status, 0);
    const int silent = std::stoi(port.output);
    Client client("127.0.0.1", silent, silent);
    auto detector = client.detector();
    ASSERT_TRUE(detector);
    Answer answer;
    const auto start = std::chrono::steady_clock::now();
    detector->async_symm_detect(answer.symmetric());
    ASSERT_TRUE(answer.wait(std::chrono::seconds(30)));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(answer.type, nat_type_detector::nat_type_blocked);
    EXPECT_EQ(answer.port1, 0);
    EXPECT_EQ(answer.port2, 0);
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 15.0);
    EXPECT_TRUE(detector->is_udp_blocked());
}

}  // namespace
}  // namespace nat_test
