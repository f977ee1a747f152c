#include "client_base/sys/malloc_setup.h"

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

// Whether a block of a picture's size, allocated after one like it was
// freed, is mapped on its own (and so goes back to the system when freed).
bool second_big_block_is_mapped() {
    constexpr size_t kPicture = 640 * 480 * 3 / 2;
    // Through a volatile pointer: the compiler drops an allocation unused.
    static void* volatile block;
    block = std::malloc(kPicture);
    std::free(block);
    block = std::malloc(kPicture);
    const bool mapped = mallinfo2().hblks > 0;
    std::free(block);
    return mapped;
}

// Each case runs in a process of its own (tests are discovered one by one):
// each "Without" case shows what the set-up prevents. Run in one process, the
// "Without" cases come first, and the arena case finds their arenas, made
// before the set-up.
TEST(MallocSetupTest, ThreadsAllocatingAtOnceTakeArenasOfTheirOwnWithoutTheLimit) {
    EXPECT_GT(arenas_after_busy_threads(), kMallocArenas);
}

TEST(MallocSetupTest, WithoutTheSetUpAFreedBigBlockMovesTheNextOntoTheHeap) {
    EXPECT_FALSE(second_big_block_is_mapped());
}

TEST(MallocSetupTest, WithTheLimitAllThreadsShareAFewArenas) {
    const int before = arenas();
    ASSERT_TRUE(set_up_malloc());
    EXPECT_LE(arenas_after_busy_threads(), std::max(before, kMallocArenas));
}

TEST(MallocSetupTest, WithTheSetUpBigBlocksStayMapped) {
    ASSERT_TRUE(set_up_malloc());
    // A heap that grew in an earlier case has room for the block at its top.
    malloc_trim(0);
    EXPECT_TRUE(second_big_block_is_mapped());
}

}  // namespace
}  // namespace zindrok::pr
