// The choice between the workers' way and the caller's, fed made-up times:
// which way is kept, how soon a hopeless way is given up, and how a change
// of content is found again.
#include "video_codec/decoder/dec_way_trial.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace vcodec;

namespace {

// Runs `units` units; `cost(workers, unit)` gives each one's time a
// macroblock. The first unit after a change of way costs far more (cold
// caches), which must decide nothing. Returns the ways taken, 'w' or 'c'.
std::string run(double gain, int units, const std::function<double(bool, int)>& cost) {
    way_trial trial({gain});
    std::string ways;
    for (int i = 0; i < units; ++i) {
        const bool workers = trial.next();
        const bool changed = !ways.empty() && (ways.back() == 'w') != workers;
        ways += workers ? 'w' : 'c';
        trial.record(changed ? 50 * cost(workers, i) : cost(workers, i));
    }
    return ways;
}

int count(const std::string& s, size_t from, size_t to, char way) {
    int n = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) n += s[i] == way;
    return n;
}

TEST(WayTrial, KeepsTheWayThatPaysAndTriesTheOtherLessOften) {
    struct Case {
        const char* name;
        double workers_ns, caller_ns;
        char kept;
        int trial_units;  // units before the choice is made
    };
    const Case cases[] = {
        {"workers twice as fast", 100, 200, 'w', 8},
        {"workers 1.1x, short of the gain", 182, 200, 'c', 8},
        // No faster at all after one counted unit each way: the trials end.
        {"workers no faster", 200, 200, 'c', 4},
        {"workers slower", 300, 200, 'c', 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ways =
            run(1.2, 2000, [&](bool w, int) { return w ? c.workers_ns : c.caller_ns; });
        // The trials start with the workers' way and take both.
        EXPECT_EQ(ways.substr(0, 4), "wwcc");
        const char other = c.kept == 'w' ? 'c' : 'w';
        // Afterwards the kept way, and the other only in retrials of 3 units
        // that come ever less often: after 64, 128, 256, then every 512.
        EXPECT_EQ(ways[c.trial_units], c.kept);
        EXPECT_EQ(count(ways, c.trial_units, ways.size(), other), 3 * 5);
        EXPECT_EQ(count(ways, 1000, 2000, other), 3);
    }
}

TEST(WayTrial, ARetrialFindsThatTheContentChanged) {
    // The workers pay for the first 300 units, then the slices shrink and
    // they no longer do; from unit 1500 on they pay again.
    const std::string ways = run(1.2, 3000, [](bool w, int i) {
        if (!w) return 200.0;
        return i < 300 || i >= 1500 ? 100.0 : 250.0;
    });
    EXPECT_EQ(count(ways, 8, 300, 'c'), 3 * 2);
    // Each change is found by the first retrial after it: the retried way
    // is judged on what it does then, not on samples from before.
    EXPECT_GE(count(ways, 300, 600, 'c'), 100);
    EXPECT_EQ(count(ways, 600, 1500, 'w'), 3 * 3);
    EXPECT_GE(count(ways, 1500, 2000, 'w'), 30);
    // After a change the retrials start over at every 64 units.
    EXPECT_EQ(count(ways, 2000, 3000, 'c'), 3 * 4);
}

TEST(WayTrial, CallerFirstIsNotMisledByWhatTheWorkersLeaveBehind) {
    // The workers gain 5 %, but the caller pays for two units after each of
    // theirs (pictures and caches left in their hands). Measured first, the
    // caller's way keeps its true figure; the retrials come after 16, 32,
    // 64 and then every 128 units.
    const way_trial::shape shape{
        .gain = 1.25, .trials = 4, .caller_first = true, .retry_run = 2, .retry_every = 16};
    way_trial trial(shape);
    std::string ways;
    int since_workers = 1000;
    for (int i = 0; i < 1000; ++i) {
        const bool workers = trial.next();
        ways += workers ? 'w' : 'c';
        since_workers = workers ? 0 : since_workers + 1;
        trial.record(workers ? 210 : since_workers <= 2 ? 340 : 220);
    }
    EXPECT_EQ(ways.substr(0, 5), "ccwwc");
    EXPECT_EQ(count(ways, 4, ways.size(), 'w'), 2 * 9);
}

TEST(WayTrial, ANarrowWinIsCheckedAgainSoon) {
    // Runs of pictures measured caller first, as for holding slices back.
    // The workers' one counted trial unit wins by a little over the gain;
    // afterwards they run at `workers_ns`.
    const way_trial::shape shape{
        .gain = 1.25, .trials = 4, .caller_first = true, .retry_run = 2, .retry_every = 16};
    struct Case {
        const char* name;
        double trial_ns, workers_ns;
        const char* first_units;
    };
    const Case cases[] = {
        // A lucky unit: checked after four units, then given up.
        {"won by chance", 170, 220, "ccwwwwwwcccccccc"},
        // A true narrow win survives its check.
        {"narrow and true", 170, 170, "ccwwwwwwccwwwwww"},
        // A clear win waits for the usual retrial.
        {"clear", 100, 100, "ccwwwwwwwwwwwwww"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        way_trial trial(shape);
        std::string ways;
        for (int i = 0; i < 40; ++i) {
            const bool workers = trial.next();
            ways += workers ? 'w' : 'c';
            trial.record(!workers ? 220 : i < 4 ? c.trial_ns : c.workers_ns);
        }
        EXPECT_EQ(ways.substr(0, 16), c.first_units);
    }
}

TEST(WayTrial, AWayNeverMeasuredIsNotHeldAgainstTheWorkers) {
    // Every unit damaged: nothing is recorded, and the workers' way stays.
    way_trial trial({1.2});
    std::string ways;
    for (int i = 0; i < 100; ++i) ways += trial.next() ? 'w' : 'c';
    EXPECT_EQ(ways[20], 'w');
    EXPECT_EQ(count(ways, 8, 72, 'c'), 0);
}

}  // namespace
