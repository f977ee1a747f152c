#include "video_codec/common/picture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct AlignCase {
    size_t size;
    size_t align;
};

TEST(AlignedMalloc, AlignmentFollowsRoundedSize) {
    const AlignCase cases[] = {{0, 1},   {1, 16},  {16, 16},  {17, 32},
                               {33, 64}, {64, 64}, {65, 128}, {100000, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(aligned_alignment(c.size), c.align);
        void* p = aligned_malloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u);
        aligned_free(p);
    }
    aligned_free(nullptr);  // no-op
}

}  // namespace
