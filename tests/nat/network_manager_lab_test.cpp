// The call's network manager as the program runs it (network_manager_probe):
// two sides in namespaces of their own, each behind its own port-restricted
// NAT of ice_lab.sh. UDP between the two NATs is dropped until both first
// channels came up (through the laboratory's coturn), then allowed: both
// sides find the second channel without relay, switch to it on their own
// ping's reply, report relay "0" and protocol "UDP" and close the relayed
// channel 5 s later.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "tests/nat/nat_lab_test_support.h"

namespace nat_test {
namespace {

class ManagerLab {
  public:
    ManagerLab(const std::string& kind_a, const std::string& kind_b) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", std::random_device{}());
        name_ = std::string("nm") + suffix;
        const NatLab::Run up =
            run_command(script() + " up " + name_ + " " + kind_a + " " + kind_b + " 2>&1");
        ok_ = up.status == 0;
        EXPECT_TRUE(ok_) << "the laboratory could not be built (run as root?):\n" << up.output;
        char dir[] = "/tmp/network_manager_lab_test.XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "";
        EXPECT_FALSE(dir_.empty());
    }
    ~ManagerLab() {
        run_command(script() + " down " + name_ + " 2>&1");
        if (!dir_.empty()) run_command("rm -rf " + dir_);
    }
    bool ok() const { return ok_ && !dir_.empty(); }

    // UDP through the server's router, that is between the two NATs; the
    // server itself (coturn) stays reachable from both.
    bool drop_udp_between_nats(bool drop) const {
        const std::string ns = "ip netns exec " + name_ + "-srv ";
        if (!drop) return run_command(ns + "nft delete table inet lab_drop 2>&1").status == 0;
        return run_command(ns + "nft add table inet lab_drop && " + ns +
                           "nft add chain inet lab_drop forward "
                           "'{ type filter hook forward priority 0; }' && " +
                           ns +
                           "nft add rule inet lab_drop forward meta l4proto udp drop 2>&1")
                   .status == 0;
    }
    std::future<NatLab::Run> probe(const std::string& side, const std::string& name,
                                   const std::string& peer, int seconds) const {
        const std::string server = "198.18.1.1:" + std::to_string(kTurnPort);
        const std::string line = "ip netns exec " + name_ + "-" + side + " " +
                                 build_path("tests/nat/network_manager_probe") + " --name " +
                                 name + " --peer " + peer + " --dir " + dir_ + " --relay " +
                                 server + ", --stun " + server + " --user " + kTurnUser +
                                 " --password " + kTurnPassword + " --seconds " +
                                 std::to_string(seconds) + " 2>&1";
        return std::async(std::launch::async, [line] { return run_command(line); });
    }
    // Waits up to `seconds` for DIR/NAME.negotiated.
    bool negotiated(const std::string& name, int seconds) const {
        for (int i = 0; i < seconds * 10; ++i) {
            std::ifstream in(dir_ + "/" + name + ".negotiated");
            std::string text;
            if (std::getline(in, text) && !text.empty()) return text == "yes";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

  private:
    static std::string script() {
        return std::string(std::getenv("VEMBA_SOURCE_DIR")) + "/tests/nat/ice_lab.sh";
    }
    std::string name_;
    std::string dir_;
    bool ok_ = false;
};

TEST(NetworkManagerLabTest, RelayedCallMovesToTheDirectSecondChannelOnBothSides) {
    ManagerLab lab("port-restricted", "port-restricted");
    ASSERT_TRUE(lab.ok());
    ASSERT_TRUE(lab.drop_udp_between_nats(true));
    auto a = lab.probe("a", "A", "B", 45);
    auto b = lab.probe("b", "B", "A", 45);
    const bool both = lab.negotiated("A", 120) && lab.negotiated("B", 120);
    EXPECT_TRUE(lab.drop_udp_between_nats(false));
    const NatLab::Run ra = a.get();
    const NatLab::Run rb = b.get();
    ASSERT_TRUE(both) << ra.output << rb.output;
    for (const NatLab::Run* run : {&ra, &rb}) {
        EXPECT_EQ(run->status, 0) << run->output;
        for (const char* line : {
                 "Connection type: relayed",
                 "Current channel is relayed, and try to establish the second channel",
                 "Second channel without relay succeeds, switch to this new channel",
                 "Second channel: received ping reply and switch to second channel now",
                 "Second channel: close the original relayed channel right now",
             }) {
            EXPECT_NE(run->output.find(line), std::string::npos) << line << "\n" << run->output;
        }
        EXPECT_NE(run->output.find("&relay=0"), std::string::npos) << run->output;
        EXPECT_NE(run->output.find("&proto=UDP"), std::string::npos) << run->output;
    }
}

}  // namespace
}  // namespace nat_test
