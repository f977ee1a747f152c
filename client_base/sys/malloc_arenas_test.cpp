#include "client_base/sys/malloc_arenas.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace zindrok::pr {
namespace {

constexpr int kThreads = 8;

// The number of arenas the allocator reports.
int arenas() {
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, length);
    std::free(text);
    int heaps = 0;
    for (size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) ++heaps;
    return heaps;
}

// Threads that allocate at the same time, as a call's media threads do; then
// the number of arenas.
int arenas_after_busy_threads() {
    std::barrier all_allocated(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&all_allocated] {
            std::vector<void*> blocks;
            for (int k = 0; k < 64; ++k) blocks.push_back(std::malloc(4096));
            all_allocated.arrive_and_wait();
            for (void* block : blocks) std::free(block);
        });
    }
    for (auto& thread : threads) thread.join();
    return arenas();
}

// Each case runs in a process of its own (tests are discovered one by one):
// the first shows what the limit prevents, the second the limit. Run in one
// process, the second finds the first's arenas, made before the limit.
TEST(MallocArenasTest, ThreadsAllocatingAtOnceTakeArenasOfTheirOwnWithoutTheLimit) {
    EXPECT_GT(arenas_after_busy_threads(), kMallocArenas);
}

TEST(MallocArenasTest, WithTheLimitAllThreadsShareAFewArenas) {
    const int before = arenas();
    ASSERT_TRUE(limit_malloc_arenas());
    EXPECT_LE(arenas_after_busy_threads(), std::max(before, kMallocArenas));
}

}  // namespace
}  // namespace zindrok::pr
