// Two ICE transport sessions (ice_session_probe, on the network service as
// the program runs them) in namespaces of their own (ice_lab.sh) reach state
// 5 and greet each other through their descriptions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <random>
#include <string>

#include "tests/nat/nat_lab_test_support.h"

namespace nat_test {
namespace {

class SessionLab {
  public:
    explicit SessionLab(const std::string& kind) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", std::random_device{}());
        name_ = std::string("is") + suffix;
        const NatLab::Run up = run_command(script() + " up " + name_ + " " + kind + " 2>&1");
        ok_ = up.status == 0;
        EXPECT_TRUE(ok_) << "the ICE laboratory could not be built (run as root?):\n" << up.output;
        char dir[] = "/tmp/ice_session_lab_test.XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "";
        EXPECT_FALSE(dir_.empty());
    }
    ~SessionLab() {
        run_command(script() + " down " + name_ + " 2>&1");
        if (!dir_.empty()) run_command("rm -rf " + dir_);
    }
    bool ok() const { return ok_ && !dir_.empty(); }
    std::future<NatLab::Run> probe(const std::string& side, const std::string& name,
                                   const std::string& peer, const std::string& options) const {
        const std::string line = "ip netns exec " + name_ + "-" + side + " " +
                                 build_path("tests/nat/ice_session_probe") + " --name " + name +
                                 " --peer " + peer + " --dir " + dir_ + " " + options + " 2>&1";
        return std::async(std::launch::async, [line] { return run_command(line); });
    }

  private:
    static std::string script() {
        return std::string(std::getenv("VEMBA_SOURCE_DIR")) + "/tests/nat/ice_lab.sh";
    }
    std::string name_;
    std::string dir_;
    bool ok_ = false;
};

// The sides end their gathering at different times, so one side's checks
// often reach the other before it knows its role.
TEST(IceSessionLabTest, SessionsOnOneLinkReachStateFiveDirectly) {
    SessionLab lab("link");
    ASSERT_TRUE(lab.ok());
    // Nothing answers on the relay port (the kernel's "port unreachable" does
    // not reach an unconnected socket): its requests time out and the host
    // candidates remain.
    auto a = lab.probe("a", "A", "B", "--controlling --log --relay 198.19.0.2:9,");
    auto b = lab.probe("b", "B", "A", "--log --relay 198.19.0.1:9,");
    const NatLab::Run ra = a.get();
    const NatLab::Run rb = b.get();
    EXPECT_EQ(ra.status, 0) << ra.output;
    EXPECT_EQ(rb.status, 0) << rb.output;
    EXPECT_NE(ra.output.find("negotiated 1 state 5"), std::string::npos) << ra.output;
    EXPECT_NE(rb.output.find("negotiated 1 state 5"), std::string::npos) << rb.output;
    EXPECT_NE(ra.output.find("received: hello from B"), std::string::npos) << ra.output;
    EXPECT_NE(rb.output.find("received: hello from A"), std::string::npos) << rb.output;
}

// Behind NATs, with the laboratory's coturn as relay and STUN server.
TEST(IceSessionLabTest, SessionsBehindNatsReachStateFiveDirectlyOrThroughTheRelay) {
    struct Case {
        const char* kind;
        const char* options;
        const char* negotiated;
        bool only_relayed;
    };
    const Case cases[] = {
        {"port-restricted", "", "negotiated 1 state 5", false},
        {"symmetric", "", "negotiated 2 state 5", false},
        {"symmetric", "--testing-relay", "negotiated 2 state 5", true},
    };
    const std::string server = std::string("--relay 198.18.1.1:") + std::to_string(kTurnPort) +
                               ", --user " + kTurnUser + " --password " + kTurnPassword + " ";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.options);
        SessionLab lab(c.kind);
        ASSERT_TRUE(lab.ok());
        auto a = lab.probe("a", "A", "B", "--controlling " + server + c.options);
        auto b = lab.probe("b", "B", "A", server + c.options);
        const NatLab::Run ra = a.get();
        const NatLab::Run rb = b.get();
        EXPECT_EQ(ra.status, 0) << ra.output;
        EXPECT_EQ(rb.status, 0) << rb.output;
        EXPECT_NE(ra.output.find(c.negotiated), std::string::npos) << ra.output;
        EXPECT_NE(rb.output.find(c.negotiated), std::string::npos) << rb.output;
        EXPECT_NE(rb.output.find("received: hello from A"), std::string::npos) << rb.output;
        if (c.only_relayed) {
            EXPECT_NE(ra.output.find("offers relay only"), std::string::npos) << ra.output;
        }
    }
}

// With proto 0 and a relay text that names a proxy, both sessions tunnel
// their UDP through the service's stand-in UDP-over-TCP relay.
TEST(IceSessionLabTest, SessionsReachStateFiveThroughTheUdpOverTcpRelay) {
    SessionLab lab("port-restricted");
    ASSERT_TRUE(lab.ok());
    const std::string options = std::string("--proto tcp --log --relay 198.18.1.1:") +
                                std::to_string(kTurnPort) + ",198.18.1.1:4000 --user " + kTurnUser +
                                " --password " + kTurnPassword;
    auto a = lab.probe("a", "A", "B", "--controlling " + options);
    auto b = lab.probe("b", "B", "A", options);
    const NatLab::Run ra = a.get();
    const NatLab::Run rb = b.get();
    for (const NatLab::Run* run : {&ra, &rb}) {
        EXPECT_EQ(run->status, 0) << run->output;
        EXPECT_NE(run->output.find("Proto to use: TCP"), std::string::npos) << run->output;
        EXPECT_NE(run->output.find("udp_proxy_over_tcp_client connect succ 1"), std::string::npos)
            << run->output;
        EXPECT_NE(run->output.find(" state 5"), std::string::npos) << run->output;
    }
    EXPECT_NE(rb.output.find("received: hello from A"), std::string::npos) << rb.output;
}

}  // namespace
}  // namespace nat_test
