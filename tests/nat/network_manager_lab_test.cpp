// The call's network manager as the program runs it (network_manager_probe):
// two sides in namespaces of their own, each behind its own NAT of
// ice_lab.sh. UDP between the two NATs is dropped until both first channels
// came up (through the laboratory's coturn), then allowed. Behind two
// port-restricted NATs both sides find the second channel without relay,
// switch to it on their own ping's reply, report relay "0" and protocol "UDP"
// and close the relayed channel 5 s later, and the media keeps coming. A
// sequential symmetric NAT facing a port-restricted one fails the second
// channel and traverses; two symmetric ones stay relayed. A second coturn on
// port 3481 gives the symmetric NAT detection its second server port.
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
                           ns + "nft add rule inet lab_drop forward meta l4proto udp drop 2>&1")
                   .status == 0;
    }
    // A second STUN port on the server for the symmetric NAT detection.
    bool start_second_stun_port() const {
        const std::string state = "/tmp/ice_lab." + name_;
        const std::string source = std::getenv("VEMBA_SOURCE_DIR");
        const NatLab::Run started =
            run_command(source + "/service/coturn/write-config.sh " + state +
                        "/turn2 198.18.1.1 3481 " + kTurnUser + " " + kTurnPassword +
                        " >/dev/null && (ip netns exec " + name_ + "-srv turnserver -c " + state +
                        "/turn2/turnserver.conf >" + state + "/turn2.log 2>&1 & echo $! >" + state +
                        "/turn2.pid) && for i in $(seq 1 100); do "
                        "ip netns exec " +
                        name_ +
                        "-srv ss -Hlun 'src 198.18.1.1:3481' | grep -q . && "
                        "exit 0; sleep 0.05; done; cat " +
                        state + "/turn2.log; exit 1");
        EXPECT_EQ(started.status, 0) << started.output;
        return started.status == 0;
    }
    std::future<NatLab::Run> probe(const std::string& side, const std::string& name,
                                   const std::string& peer, int seconds) const {
        const std::string server = "198.18.1.1:" + std::to_string(kTurnPort);
        const std::string line = "ip netns exec " + name_ + "-" + side + " " +
                                 build_path("tests/nat/network_manager_probe") + " --name " + name +
                                 " --peer " + peer + " --dir " + dir_ + " --relay " + server +
                                 ", --stun " + server + " --user " + kTurnUser + " --password " +
                                 kTurnPassword + " --stun-port2 3481 --seconds " +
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

// Both sides' outputs once the first channels came up relayed.
std::pair<NatLab::Run, NatLab::Run> relayed_call(const std::string& kind_a,
                                                 const std::string& kind_b, int seconds) {
    ManagerLab lab(kind_a, kind_b);
    if (!lab.ok() || !lab.start_second_stun_port() || !lab.drop_udp_between_nats(true)) {
        ADD_FAILURE() << "no laboratory";
        return {};
    }
    auto a = lab.probe("a", "A", "B", seconds);
    auto b = lab.probe("b", "B", "A", seconds);
    const bool both = lab.negotiated("A", 120) && lab.negotiated("B", 120);
    EXPECT_TRUE(lab.drop_udp_between_nats(false));
    std::pair<NatLab::Run, NatLab::Run> runs{a.get(), b.get()};
    EXPECT_TRUE(both) << runs.first.output << runs.second.output;
    return runs;
}

bool has(const NatLab::Run& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
}

TEST(NetworkManagerLabTest, RelayedCallMovesToTheDirectSecondChannelOnBothSides) {
    const auto [ra, rb] = relayed_call("port-restricted", "port-restricted", 45);
    for (const NatLab::Run* run : {&ra, &rb}) {
        EXPECT_EQ(run->status, 0) << run->output;
        for (const char* line : {
                 "Connection type: relayed",
                 "Current channel is relayed, and try to establish the second channel",
                 "Second channel without relay succeeds, switch to this new channel",
                 "Second channel: received ping reply and switch to second channel now",
                 "Second channel: close the original relayed channel right now",
             }) {
            EXPECT_TRUE(has(*run, line)) << line << "\n" << run->output;
        }
        EXPECT_TRUE(has(*run, "&relay=0")) << run->output;
        EXPECT_TRUE(has(*run, "&proto=UDP")) << run->output;
        // Once the relayed channel is closed, the peer's audio still comes.
        EXPECT_TRUE(has(*run, "media after the relayed channel closed: ")) << run->output;
        EXPECT_FALSE(has(*run, "media after the relayed channel closed: 0\n")) << run->output;
    }
}

TEST(NetworkManagerLabTest, SymmetricFacingPortRestrictedTraversesAndSwitches) {
    const auto [symmetric, restricted] = relayed_call("sequential", "port-restricted", 70);
    for (const NatLab::Run* run : {&symmetric, &restricted}) {
        EXPECT_EQ(run->status, 0) << run->output;
        for (const char* line : {
                 "Connection type: relayed",
                 "SYMM TRAVERSAL succ! Switch to this new channel",
                 "Second channel: received ping reply and switch to second channel now",
             }) {
            EXPECT_TRUE(has(*run, line)) << line << "\n" << run->output;
        }
        EXPECT_TRUE(has(*run, "&relay=0")) << run->output;
    }
    // The second channel failed and the traversal was tried on the side that
    // decided it; a slow peer may get the traversal's start before its own
    // second channel gives up.
    for (const char* line :
         {"Second channel without relay fails", "Try PortRestricted <-> Symmetric traversal"}) {
        EXPECT_TRUE(has(symmetric, line) || has(restricted, line))
            << line << "\n"
            << symmetric.output << restricted.output;
    }
    EXPECT_TRUE(has(symmetric, "SYMM TRAVERSAL (calleE): send trav_start msg")) << symmetric.output;
    EXPECT_TRUE(has(restricted, "SYMM TRAVERSAL (calleR): start initiate")) << restricted.output;
}

TEST(NetworkManagerLabTest, TwoSymmetricNatsStayRelayed) {
    const auto [ra, rb] = relayed_call("sequential", "sequential", 50);
    for (const NatLab::Run* run : {&ra, &rb}) {
        EXPECT_EQ(run->status, 0) << run->output;
        EXPECT_TRUE(has(*run, "Second channel without relay fails")) << run->output;
        EXPECT_TRUE(has(*run, "Try PortRestricted <-> Symmetric traversal")) << run->output;
        EXPECT_FALSE(has(*run, "trav_start")) << run->output;
        EXPECT_FALSE(has(*run, "switch to second channel now")) << run->output;
        EXPECT_TRUE(has(*run, "&relay=1")) << run->output;
    }
}

}  // namespace
}  // namespace nat_test
