// Two ICE agents (the ice_probe tool, on the network service as the program
// runs them) in namespaces of their own (ice_lab.sh): directly on one link,
// by server-reflexive candidates behind port-restricted NATs, and through
// coturn behind symmetric NATs. Each must receive the other's datagram on
// the pair it selected, and their sockets bind as the stack's must: to the
// host address at a port in [42000, 65000), to any address when the host
// has two.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/nat/nat_lab_test_support.h"

namespace nat_test {
namespace {

class IceLab {
  public:
    explicit IceLab(const std::string& kind) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", std::random_device{}());
        name_ = std::string("il") + suffix;
        const NatLab::Run up = run_command(script() + " up " + name_ + " " + kind + " 2>&1");
        ok_ = up.status == 0;
        EXPECT_TRUE(ok_) << "the ICE laboratory could not be built (run as root?):\n" << up.output;
        char dir[] = "/tmp/ice_lab_test.XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "";
        EXPECT_FALSE(dir_.empty());
    }
    ~IceLab() {
        run_command(script() + " down " + name_ + " 2>&1");
        if (!dir_.empty()) run_command("rm -rf " + dir_);
    }
    bool ok() const { return ok_ && !dir_.empty(); }
    const std::string& dir() const { return dir_; }
    // Runs a command in namespace LAB-`side` (a or b).
    std::future<NatLab::Run> start(const std::string& side, const std::string& command) const {
        const std::string line = "ip netns exec " + name_ + "-" + side + " " + command + " 2>&1";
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

std::string probe(const IceLab& lab, const std::string& name, const std::string& peer,
                  const std::string& role, const std::string& extra) {
    return build_path("tests/nat/ice_probe") + " --name " + name + " --peer " + peer + " --dir " +
           lab.dir() + " --role " + role + " " + extra;
}

struct Pair {
    std::string local_type, local, remote_type, remote;
};

// The "connected" line of a probe's output.
std::optional<Pair> connected(const std::string& output) {
    std::smatch m;
    static const std::regex line("connected (\\w+) (\\S+) -> (\\w+) (\\S+)");
    if (!std::regex_search(output, m, line)) return std::nullopt;
    return Pair{m[1], m[2], m[3], m[4]};
}

std::vector<std::string> candidates(const std::string& output) {
    std::vector<std::string> out;
    static const std::regex line("candidate (\\w+ \\S+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it) {
        out.push_back((*it)[1]);
    }
    return out;
}

int port_of(const std::string& address) {
    return std::atoi(address.substr(address.rfind(':') + 1).c_str());
}

// Runs A (controlling) and B (controlled) with `extra` options; both must
// connect and greet each other.
std::pair<NatLab::Run, NatLab::Run> connect(const IceLab& lab, const std::string& extra) {
    auto a = lab.start("a", probe(lab, "A", "B", "controlling", extra));
    auto b = lab.start("b", probe(lab, "B", "A", "controlled", extra));
    std::pair<NatLab::Run, NatLab::Run> runs{a.get(), b.get()};
    EXPECT_EQ(runs.first.status, 0) << runs.first.output;
    EXPECT_EQ(runs.second.status, 0) << runs.second.output;
    EXPECT_NE(runs.first.output.find("received: hello from B"), std::string::npos)
        << runs.first.output;
    EXPECT_NE(runs.second.output.find("received: hello from A"), std::string::npos)
        << runs.second.output;
    return runs;
}

const std::string kServerOptions = std::string("--stun 198.18.1.1:") + std::to_string(kTurnPort);
const std::string kTurnOptions = std::string("--turn 198.18.1.1:") + std::to_string(kTurnPort) +
                                 " --user " + kTurnUser + " --password " + kTurnPassword +
                                 " --token abcde";

TEST(IceLabTest, AgentsOnOneLinkConnectDirectlyFromTheHostAddressInThePortRange) {
    IceLab lab("link");
    ASSERT_TRUE(lab.ok());
    const auto [a, b] = connect(lab, "");
    const auto a_candidates = candidates(a.output);
    ASSERT_EQ(a_candidates.size(), 1u) << a.output;
    EXPECT_EQ(a_candidates[0].rfind("host 198.19.0.1:", 0), 0u) << a_candidates[0];
    EXPECT_GE(port_of(a_candidates[0]), 42000);
    EXPECT_LT(port_of(a_candidates[0]), 65000);
    const auto pair = connected(a.output);
    ASSERT_TRUE(pair) << a.output;
    EXPECT_EQ(pair->local_type, "host");
    EXPECT_EQ(pair->remote_type, "host");
    EXPECT_EQ(pair->remote.rfind("198.19.0.2:", 0), 0u);
}

// Two addresses on the host: no host address, so the socket binds to any
// address (still in the range) and both addresses are offered.
TEST(IceLabTest, AHostWithTwoAddressesBindsToAnyAndOffersBoth) {
    IceLab lab("two-addresses");
    ASSERT_TRUE(lab.ok());
    const auto [a, b] = connect(lab, "");
    const auto a_candidates = candidates(a.output);
    ASSERT_EQ(a_candidates.size(), 2u) << a.output;
    EXPECT_EQ(a_candidates[0].rfind("host 198.19.0.1:", 0), 0u) << a_candidates[0];
    EXPECT_EQ(a_candidates[1].rfind("host 198.19.0.3:", 0), 0u) << a_candidates[1];
    EXPECT_EQ(port_of(a_candidates[0]), port_of(a_candidates[1]));
    EXPECT_GE(port_of(a_candidates[0]), 42000);
    EXPECT_LT(port_of(a_candidates[0]), 65000);
}

TEST(IceLabTest, AgentsBehindPortRestrictedNatsConnectByServerReflexiveCandidates) {
    IceLab lab("port-restricted");
    ASSERT_TRUE(lab.ok());
    const auto [a, b] = connect(lab, kServerOptions);
    for (const NatLab::Run* run : {&a, &b}) {
        const auto pair = connected(run->output);
        ASSERT_TRUE(pair) << run->output;
        // The private addresses cannot reach each other: the pair runs
        // between the NATs' outside addresses.
        EXPECT_NE(pair->local_type, "host") << run->output;
        EXPECT_NE(pair->local_type, "relay") << run->output;
        EXPECT_NE(pair->remote_type, "relay") << run->output;
        EXPECT_EQ(pair->local.rfind("198.18.", 0), 0u) << run->output;
        EXPECT_EQ(pair->remote.rfind("198.18.", 0), 0u) << run->output;
    }
}

TEST(IceLabTest, AgentsBehindSymmetricNatsConnectThroughTheRelay) {
    IceLab lab("symmetric");
    ASSERT_TRUE(lab.ok());
    const auto [a, b] = connect(lab, kServerOptions + " " + kTurnOptions);
    for (const NatLab::Run* run : {&a, &b}) {
        const auto list = candidates(run->output);
        ASSERT_EQ(list.size(), 3u) << run->output;
        EXPECT_EQ(list[0].rfind("host ", 0), 0u);
        EXPECT_EQ(list[1].rfind("srflx 198.18.", 0), 0u);
        EXPECT_EQ(list[2].rfind("relay 198.18.1.1:", 0), 0u);
        const auto pair = connected(run->output);
        ASSERT_TRUE(pair) << run->output;
        EXPECT_TRUE(pair->local_type == "relay" || pair->remote_type == "relay") << run->output;
    }
}

// The session's own credential sizes (2-character fragment, 4-character
// password) are what libnice meets.
TEST(IceLabTest, OurAgentAndLibnicesConnectInEitherRole) {
    for (const bool ours_controls : {true, false}) {
        SCOPED_TRACE(ours_controls ? "our agent controls" : "libnice controls");
        IceLab lab("link");
        ASSERT_TRUE(lab.ok());
        auto ours =
            lab.start("a", probe(lab, "A", "B", ours_controls ? "controlling" : "controlled",
                                 "--ufrag ab --pwd cdef"));
        auto theirs = lab.start("b", build_path("tests/nat/nice_peer") +
                                         " --name B --peer A --dir " + lab.dir() + " --role " +
                                         (ours_controls ? "controlled" : "controlling"));
        const NatLab::Run a = ours.get(), b = theirs.get();
        EXPECT_EQ(a.status, 0) << a.output;
        EXPECT_EQ(b.status, 0) << b.output;
        EXPECT_NE(a.output.find("received: hello from B"), std::string::npos) << a.output;
        EXPECT_NE(b.output.find("received: hello from A"), std::string::npos) << b.output;
        const auto pair = connected(a.output);
        ASSERT_TRUE(pair) << a.output;
        EXPECT_EQ(pair->remote.rfind("198.19.0.2:", 0), 0u) << a.output;
    }
}

}  // namespace
}  // namespace nat_test
