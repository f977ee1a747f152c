#include "client_base/pr/random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zindrok::pr {
namespace {

// The C runtime's sequence for seed 1 (Microsoft's rand(), a well-known
// vector), and every thread starts it afresh.
TEST(RandomTest, EachThreadRunsTheRuntimeSequenceFromSeedOne) {
    const std::vector<int> expected = {41, 18467, 6334, 26500, 19169};
    auto draw = [] {
        std::vector<int> got;
        for (int i = 0; i < 5; ++i) got.push_back(rand());
        return got;
    };
    std::vector<int> other;
    std::thread t([&] { other = draw(); });
    t.join();
    EXPECT_EQ(other, expected);
    EXPECT_EQ(draw(), expected);
    srand(1);
    EXPECT_EQ(rand32(), (41u << 16) | 18467u);
    EXPECT_EQ(rand32(), (6334u << 16) | 26500u);
}

}  // namespace
}  // namespace zindrok::pr
