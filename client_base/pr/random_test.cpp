#include "client_base/pr/random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace zindrok::pr {
namespace {

std::vector<int> draw(int count) {
    std::vector<int> got;
    for (int i = 0; i < count; ++i) got.push_back(rand());
    return got;
}

// The C runtime's sequence for seed 1 (Microsoft's rand(), a well-known
// vector) and the stack's 32-bit draw made of two of its values.
TEST(RandomTest, ReseededWithOneItRunsTheRuntimeSequence) {
    std::vector<int> other;
    std::thread t([&] {
        srand(1);
        other = draw(5);
    });
    t.join();
    EXPECT_EQ(other, (std::vector<int>{41, 18467, 6334, 26500, 19169}));
    srand(1);
    EXPECT_EQ(rand32(), (41u << 16) | 18467u);
    EXPECT_EQ(rand32(), (6334u << 16) | 26500u);
}

// Every thread starts from a seed of its own: threads (and so programs)
// started alike draw different SSRCs and ports. Two equal first 32-bit draws
// out of eight would happen about once in 2^25 runs.
TEST(RandomTest, EveryThreadStartsFromItsOwnSeed) {
    std::vector<uint32_t> firsts(8);
    std::vector<std::thread> threads;
    for (auto& first : firsts) threads.emplace_back([&first] { first = rand32(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<uint32_t>(firsts.begin(), firsts.end()).size(), firsts.size());
    // Not the fixed seed's sequence either.
    std::vector<int> fresh;
    std::thread t([&] { fresh = draw(2); });
    t.join();
    EXPECT_NE(fresh, (std::vector<int>{41, 18467}));
}

TEST(RandomTest, KernelDrawsDiffer) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 8; ++i) seen.insert(os_random32());
    EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace zindrok::pr
