#include "client_base/sys/malloc_setup.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    for (size_t at = info.find("<heap nr="); at != std::string::npos;
         at = info.find("<heap nr=", at + 1))
        ++heaps;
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

// Resident memory of this process, in KiB.
long resident_kb() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(statm);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Each case runs in a process of its own (tests are discovered one by one):
// the first shows what the limit prevents, the second the limit. Run in one
// process, the second finds the first's arenas, made before the limit.
TEST(MallocSetupTest, ThreadsAllocatingAtOnceTakeArenasOfTheirOwnWithoutTheLimit) {
    EXPECT_GT(arenas_after_busy_threads(), kMallocArenas);
}

TEST(MallocSetupTest, WithTheLimitAllThreadsShareAFewArenas) {
    const int before = arenas();
    ASSERT_TRUE(set_up_malloc());
    EXPECT_LE(arenas_after_busy_threads(), std::max(before, kMallocArenas));
}

TEST(MallocSetupTest, FreeMemoryBehindABlockStillInUseGoesBackToTheSystem) {
    // 64 MiB of small blocks, touched; the last stays: freeing the rest
    // leaves them below it, where freeing alone gives nothing back.
    constexpr size_t kBlock = 4096;
    constexpr size_t kBlocks = (64u << 20) / kBlock;
    std::vector<char*> blocks;
    blocks.reserve(kBlocks);
    for (size_t k = 0; k < kBlocks; ++k) {
        blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
        std::memset(blocks.back(), 1, kBlock);
    }
    char* const stays = blocks.back();
    blocks.pop_back();
    for (char* block : blocks) std::free(block);
    const long before = resident_kb();
    ASSERT_GT(before, 32 << 10);
    release_free_memory();
    EXPECT_LT(resident_kb(), before - (32 << 10));
    std::free(stays);
}

}  // namespace
}  // namespace zindrok::pr
