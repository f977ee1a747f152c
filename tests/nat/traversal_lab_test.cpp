// Symmetric-NAT traversal as the program runs it (traversal_probe): two sides
// in namespaces of their own behind NATs of ice_lab.sh exchange their mapped
// addresses over a first channel (through the laboratory's coturn when
// nothing else works), predict each other's ports and carry typed packets
// both ways over the path found, or fail when neither NAT is symmetric.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <random>
#include <string>

#include "tests/nat/nat_lab_test_support.h"

namespace nat_test {
namespace {

class TraversalLab {
  public:
    TraversalLab(const std::string& kind_a, const std::string& kind_b) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", std::random_device{}());
        name_ = std::string("tr") + suffix;
        const NatLab::Run up =
            run_command(script() + " up " + name_ + " " + kind_a + " " + kind_b + " 2>&1");
        ok_ = up.status == 0;
        EXPECT_TRUE(ok_) << "the laboratory could not be built (run as root?):\n" << up.output;
        char dir[] = "/tmp/traversal_lab_test.XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "";
        EXPECT_FALSE(dir_.empty());
    }
    ~TraversalLab() {
        run_command(script() + " down " + name_ + " 2>&1");
        if (!dir_.empty()) run_command("rm -rf " + dir_);
    }
    bool ok() const { return ok_ && !dir_.empty(); }
    std::future<NatLab::Run> probe(const std::string& side, const std::string& name,
                                   const std::string& peer, const std::string& options) const {
        const std::string server = "198.18.1.1:" + std::to_string(kTurnPort);
        const std::string line = "ip netns exec " + name_ + "-" + side + " " +
                                 build_path("tests/nat/traversal_probe") + " --name " + name +
                                 " --peer " + peer + " --dir " + dir_ + " --relay " + server +
                                 ", --stun " + server + " --user " + kTurnUser + " --password " +
                                 kTurnPassword + " " + options + " 2>&1";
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

TEST(TraversalLabTest, SequentialSymmetricNatsAreTraversedAndPortRestrictedOnesAreNot) {
    struct Case {
        const char* kind_a;  // the calling side's NAT
        const char* kind_b;
        bool traversed;
    };
    const Case cases[] = {
        {"sequential", "sequential", true},
        {"sequential", "port-restricted", true},
        {"port-restricted", "sequential", true},
        {"port-restricted", "port-restricted", false},
    };
    auto flags = [](const std::string& own, const std::string& other) {
        std::string out;
        if (own == "sequential") out += " --symmetric";
        if (other == "sequential") out += " --peer-symmetric";
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind_a) + " calling " + c.kind_b);
        TraversalLab lab(c.kind_a, c.kind_b);
        ASSERT_TRUE(lab.ok());
        auto a = lab.probe("a", "A", "B", "--calling" + flags(c.kind_a, c.kind_b));
        auto b = lab.probe("b", "B", "A", flags(c.kind_b, c.kind_a));
        const NatLab::Run ra = a.get();
        const NatLab::Run rb = b.get();
        for (const NatLab::Run* run : {&ra, &rb}) {
            EXPECT_NE(run->output.find("channel connected"), std::string::npos) << run->output;
            if (c.traversed) {
                EXPECT_EQ(run->status, 0) << run->output;
                EXPECT_NE(run->output.find("traversal succeeded"), std::string::npos)
                    << run->output;
            } else {
                EXPECT_EQ(run->status, 3) << run->output;
                EXPECT_NE(run->output.find("traversal failed"), std::string::npos) << run->output;
                EXPECT_EQ(run->output.find("send detect packet"), std::string::npos) << run->output;
            }
        }
        if (c.traversed) {
            EXPECT_NE(ra.output.find("received: hello from B"), std::string::npos) << ra.output;
            EXPECT_NE(rb.output.find("received: hello from A"), std::string::npos) << rb.output;
        }
    }
}

}  // namespace
}  // namespace nat_test
