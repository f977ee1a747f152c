// The user-space impairment router (impair_router.py, in impair_lab.sh): a
// probe in one namespace sends numbered datagrams to an echo peer in the
// other and sees the delay, jitter, loss and rate cap set per direction.
// Bounds are loose and one-sided where time is measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/nat/nat_lab_test_support.h"

namespace nat_test {
namespace {

std::string source_dir() { return std::string(std::getenv("VEMBA_SOURCE_DIR")) + "/tests/nat"; }

struct Echoes {
    std::vector<int> arrived;  // datagram numbers in arrival order
    std::vector<double> rtts;  // ms, in the same order
    std::vector<double> at;    // ms since the first send, in the same order
    double sending_ms = 0;     // how long the sends took
};

// The probe's JSON line: {"arrived": [..], "rtts": [..]}.
Echoes parse(const std::string& line) {
    Echoes out;
    auto numbers = [&](const std::string& key) {
        std::vector<double> values;
        const auto start = line.find("[", line.find("\"" + key + "\""));
        const auto end = line.find("]", start);
        if (start == std::string::npos || end == std::string::npos) return values;
        std::stringstream list(line.substr(start + 1, end - start - 1));
        std::string item;
        while (std::getline(list, item, ',')) values.push_back(std::stod(item));
        return values;
    };
    for (double v : numbers("arrived")) out.arrived.push_back(static_cast<int>(v));
    out.rtts = numbers("rtts");
    out.at = numbers("at");
    const std::vector<double> sending = numbers("sending");
    if (!sending.empty()) out.sending_ms = sending.front();
    return out;
}

class ImpairLab {
  public:
    ImpairLab(const std::string& a_to_b, const std::string& b_to_a) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", std::random_device{}());
        name_ = std::string("im") + suffix;
        const NatLab::Run up = run_command(source_dir() + "/impair_lab.sh up " + name_ + " \"" +
                                           a_to_b + "\" \"" + b_to_a + "\" 2>&1");
        ok_ = up.status == 0;
        EXPECT_TRUE(ok_) << "the impairment laboratory could not be built (run as root?):\n"
                         << up.output;
    }
    ~ImpairLab() { run_command(source_dir() + "/impair_lab.sh down " + name_ + " 2>&1"); }
    bool ok() const { return ok_; }
    // COUNT datagrams of SIZE bytes GAP ms apart from LAB-a to an echo in LAB-b.
    Echoes probe(int count, int size, int gap_ms, int wait_ms) const {
        const std::string echo = "ip netns exec " + name_ + "-b python3 " + source_dir() +
                                 "/udp_echo.py 198.19.2.2 7000";
        const std::string send = "ip netns exec " + name_ + "-a python3 " + source_dir() +
                                 "/impair_probe.py 198.19.2.2 7000 " + std::to_string(count) + " " +
                                 std::to_string(size) + " " + std::to_string(gap_ms) + " " +
                                 std::to_string(wait_ms);
        // The probe starts once the echo listens.
        const std::string listening =
            "ip netns exec " + name_ + "-b ss -Hlun 'src 198.19.2.2:7000' | grep -q .";
        const NatLab::Run run =
            run_command("(" + echo + " & e=$!; for i in $(seq 1 200); do " + listening +
                        " && break; sleep 0.05; done; " + send + "; kill $e) 2>&1");
        EXPECT_EQ(run.status, 0) << run.output;
        return parse(run.output);
    }

  private:
    std::string name_;
    bool ok_ = false;
};

double loss_of(const Echoes& e, int sent) {
    return 1.0 - static_cast<double>(e.arrived.size()) / sent;
}

// Mean length of the runs of consecutive lost numbers.
double mean_loss_run(const Echoes& e, int sent) {
    std::vector<bool> got(sent, false);
    for (int n : e.arrived) got.at(n) = true;
    int runs = 0, lost = 0;
    for (int n = 0; n < sent; ++n) {
        if (got[n]) continue;
        ++lost;
        if (n == 0 || got[n - 1]) ++runs;
    }
    return runs == 0 ? 0.0 : static_cast<double>(lost) / runs;
}

TEST(ImpairLabTest, CleanRoutersPassEverythingInOrder) {
    ImpairLab lab("", "");
    ASSERT_TRUE(lab.ok());
    const Echoes e = lab.probe(200, 100, 1, 500);
    EXPECT_EQ(e.arrived.size(), 200u);
    EXPECT_TRUE(std::is_sorted(e.arrived.begin(), e.arrived.end()));
}

TEST(ImpairLabTest, DelayAndJitterHoldEveryPacketAndReorderSome) {
    ImpairLab lab("--delay 40 --jitter 10 --seed 5", "--delay 40");
    ASSERT_TRUE(lab.ok());
    const Echoes e = lab.probe(200, 100, 2, 800);
    ASSERT_EQ(e.arrived.size(), 200u);
    EXPECT_GE(*std::min_element(e.rtts.begin(), e.rtts.end()), 70.0);  // 40 - 10 + 40
    EXPECT_FALSE(std::is_sorted(e.arrived.begin(), e.arrived.end()));
}

TEST(ImpairLabTest, RandomAndBurstLossDropTheirShareInRunsOfTheirLength) {
    struct Case {
        const char* options;
        double low, high;     // the loss share seen
        double run_at_least;  // mean run of lost packets
        double run_at_most;
    };
    const Case cases[] = {
        {"--loss 20 --seed 3", 0.12, 0.28, 1.0, 2.0},
        {"--loss 20 --burst 8 --seed 3", 0.08, 0.35, 4.0, 100.0},
    };
    constexpr int kSent = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ImpairLab lab(c.options, "");
        ASSERT_TRUE(lab.ok());
        const Echoes e = lab.probe(kSent, 100, 1, 500);
        EXPECT_GE(loss_of(e, kSent), c.low);
        EXPECT_LE(loss_of(e, kSent), c.high);
        EXPECT_GE(mean_loss_run(e, kSent), c.run_at_least);
        EXPECT_LE(mean_loss_run(e, kSent), c.run_at_most);
    }
}

// What the router's --wait-log says of the rate cap's queue.
struct QueueLog {
    std::vector<double> waits_ms;  // of the packets let into the queue
    int dropped = 0;               // by the full queue
};

// Only packets of BYTES count: the kernel may route a stray packet of its own.
QueueLog read_wait_log(const std::string& path, int bytes) {
    QueueLog log;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        double time = 0, wait = 0;
        int size = 0;
        fields >> time >> wait >> size;
        if (size != bytes) continue;
        if (wait < 0)
            ++log.dropped;
        else
            log.waits_ms.push_back(wait);
    }
    return log;
}

// 20000 bytes/s and 10 waiting packets: a burst of 100 datagrams of 500 bytes
// (528 on the wire, 26.4 ms each) gets through only as far as the queue has
// room, and what gets through leaves at least 26 ms apart. How many get
// through depends on how fast the router reads its device, so the queue's
// bound is checked on the router's own log: no packet waits longer than the
// ten in front of it take, and the rest are dropped.
TEST(ImpairLabTest, RateCapSpacesPacketsAndItsBoundedQueueDropsTheRest) {
    const std::string wait_log = testing::TempDir() + "impair_rate_cap_waits.log";
    std::remove(wait_log.c_str());
    ImpairLab lab("--rate 20000 --queue 10 --wait-log " + wait_log, "");
    ASSERT_TRUE(lab.ok());
    const Echoes e = lab.probe(100, 500, 0, 2000);
    EXPECT_GE(e.arrived.size(), 10u);
    EXPECT_LT(e.arrived.size(), 100u) << "the queue is bounded";
    ASSERT_FALSE(e.at.empty());
    EXPECT_GE(e.at.back() - e.at.front(), 26.4 * (e.arrived.size() - 1) * 0.8);

    const QueueLog queue = read_wait_log(wait_log, 528);
    std::remove(wait_log.c_str());
    EXPECT_EQ(queue.waits_ms.size(), e.arrived.size()) << "only the full queue drops";
    EXPECT_EQ(queue.waits_ms.size() + static_cast<std::size_t>(queue.dropped), 100u);
    ASSERT_FALSE(queue.waits_ms.empty());
    EXPECT_LE(*std::max_element(queue.waits_ms.begin(), queue.waits_ms.end()), 10 * 26.4 + 0.1);
}

}  // namespace
}  // namespace nat_test
