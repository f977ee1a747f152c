#include "stack/media/jitter_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stack::media {
namespace {

using R = JitterBuffer::Result;

void put(JitterBuffer& jb, int64_t seq) {
    const uint8_t byte = static_cast<uint8_t>(seq);
    jb.put(&byte, 1, seq);
}

// One letter per release: F frame (with its sequence), M missing, P prefetching, E empty.
std::string releases(JitterBuffer& jb, int n) {
    std::string out;
    std::vector<uint8_t> frame;
    for (int i = 0; i < n; ++i) {
        switch (jb.get(&frame)) {
            case R::kFrame: out += "F" + std::to_string(frame[0]); break;
            case R::kMissing: out += "M"; break;
            case R::kPrefetching: out += "P"; break;
            case R::kEmpty: out += "E"; break;
        }
    }
    return out;
}

TEST(JitterBuffer, OrdersAndReportsGaps) {
    JitterBuffer jb(100, 20, 50, 1, 40);
    EXPECT_EQ(releases(jb, 1), "P");
    for (int64_t s : {10, 12, 11, 14}) put(jb, s);
    EXPECT_EQ(releases(jb, 6), "F10F11F12MF14E");
    auto stats = jb.stats();
    EXPECT_EQ(stats.lost, 1u);
    EXPECT_EQ(stats.empty, 1u);
    // Late and duplicate frames are discarded.
    put(jb, 12);
    put(jb, 15);
    put(jb, 15);
    EXPECT_EQ(jb.stats().discard, 2u);
    // Empty once: it prefetches up to the burst level (4) again.
    EXPECT_EQ(releases(jb, 1), "P");
}

TEST(JitterBuffer, PrefetchFollowsBursts) {
    JitterBuffer jb(100, 20, 50, 1, 40);
    int64_t seq = 0;
    // Five frames arrive together every fifth period, as grouped datagrams do.
    std::string played;
    for (int period = 0; period < 400; ++period) {
        if (period % 5 == 0) {
            for (int i = 0; i < 5; ++i) put(jb, seq++);
        }
        played += releases(jb, 1);
    }
    EXPECT_EQ(jb.stats().prefetch, 5u);
    EXPECT_EQ(jb.stats().avg_burst, 5u);
    // Once the level is known, playback never runs dry.
    EXPECT_EQ(played.substr(played.size() / 2).find_first_of("EMP"), std::string::npos) << played;
}

TEST(JitterBuffer, RestartsOnAJumpAndBoundsItsSize) {
    JitterBuffer jb(100, 20, 10, 1, 8);
    put(jb, 100);
    EXPECT_EQ(releases(jb, 1), "F100");
    put(jb, 5000);  // the sender restarted
    EXPECT_EQ(releases(jb, 1), "F136");  // 5000 & 0xFF
    // Frames a whole buffer ahead of the next to play restart it too.
    for (int64_t s = 5001; s < 5021; ++s) put(jb, s);
    EXPECT_EQ(jb.stats().size, 10u);
    EXPECT_EQ(releases(jb, 1), "F" + std::to_string(5011 & 0xFF));
    const uint8_t big[200] = {};
    jb.put(big, sizeof big, 5012);
    EXPECT_EQ(jb.stats().discard, 1u);
}

}  // namespace
}  // namespace stack::media
