// Checker test: every slot of the edge-filter table gives, for random and
// extreme inputs, the same samples in its SIMD form as in its portable form.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "video_codec/common/cpu_flags.h"
#include "video_codec/common/deblock/deblock_filter.h"
#include "video_codec/common/deblock/deblock_tables.h"

using namespace vcodec;

namespace {

struct Tables {
    deblock_filters portable{}, simd{};
    Tables() {
        deblock_filters_init(0, &portable);
        deblock_filters_init(CPU_SSE2, &simd);
    }
};

// Samples near a base with small noise, so that the sample tests pass on
// some lines and fail on others; bases at 0 and 255 push the results into
// the clip.
std::vector<uint8_t> picture(size_t n, std::mt19937* rng) {
    static const int kBases[] = {0, 3, 128, 200, 252, 255};
    static const int kNoise[] = {1, 2, 4, 9, 30, 256};
    const int base = kBases[(*rng)() % 6];
    const int noise = kNoise[(*rng)() % 6];
    std::vector<uint8_t> v(n);
    for (auto& s : v) {
        const int x = base + static_cast<int>((*rng)() % (2 * noise + 1)) - noise;
        s = static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
    }
    return v;
}

using normal_slot = deblock_normal_fn deblock_filters::*;
using strong_slot = deblock_strong_fn deblock_filters::*;

const normal_slot kNormal[] = {
    &deblock_filters::luma_vert_normal,      &deblock_filters::luma_horz_normal,
    &deblock_filters::chroma_horz_normal,    &deblock_filters::chroma_vert_normal,
    &deblock_filters::luma_vert_normal_half, &deblock_filters::chroma_vert_normal_half,
};
const strong_slot kStrong[] = {
    &deblock_filters::luma_vert_strong,      &deblock_filters::luma_horz_strong,
    &deblock_filters::chroma_vert_strong,    &deblock_filters::chroma_horz_strong,
    &deblock_filters::luma_vert_strong_half, &deblock_filters::chroma_vert_strong_half,
};

using pair_slot = deblock_normal_pair_fn deblock_filters::*;
const pair_slot kPair[] = {&deblock_filters::chroma_horz_normal_pair,
                           &deblock_filters::chroma_vert_normal_pair};

TEST(DeblockCheck, Sse2ReplacesEverySlot) {
    Tables t;
    int replaced = 0;
    for (normal_slot s : kNormal) replaced += t.simd.*s != t.portable.*s;
    for (strong_slot s : kStrong) replaced += t.simd.*s != t.portable.*s;
    for (pair_slot s : kPair) replaced += t.simd.*s != t.portable.*s;
    EXPECT_EQ(replaced, 14);
}

// Every slot, strides that are not multiples of 16, edges at any column and
// row offset, all indices (below 16 alpha is 0), and bS bytes 0 to 4 in
// every mix.
TEST(DeblockCheck, EverySlotGivesThePortableSamples) {
    Tables t;
    std::mt19937 rng(7);
    int changed = 0;
    for (int round = 0; round < 6000; ++round) {
        const int stride = 40 + static_cast<int>(rng() % 30);
        const auto start = picture(static_cast<size_t>(stride) * 40, &rng);
        uint8_t idx[6];
        for (auto& i : idx) i = static_cast<uint8_t>(rng() % 52);
        bs_word bs[4];
        for (auto& w : bs) {
            w = 0;
            if (rng() % 5 == 0) continue;  // whole edges of bS 0
            for (int j = 0; j < 4; ++j) w |= (rng() % 5) << (8 * j);
        }
        auto want = start, got = start;
        const size_t at = static_cast<size_t>(4 + rng() % 9) * stride + 4 + rng() % 9;
        // idx + 4 is where horizontal filters expect the top pair.
        if (round % 2 == 0) {
            const normal_slot slot = kNormal[(round / 2) % 6];
            const bool horz = slot == &deblock_filters::luma_horz_normal ||
                              slot == &deblock_filters::chroma_horz_normal;
            const uint8_t* pairs = horz ? idx + 4 : idx;
            (t.portable.*slot)(want.data() + at, stride, pairs, bs);
            (t.simd.*slot)(got.data() + at, stride, pairs, bs);
        } else {
            const strong_slot slot = kStrong[(round / 2) % 6];
            (t.portable.*slot)(want.data() + at, stride, idx);
            (t.simd.*slot)(got.data() + at, stride, idx);
        }
        ASSERT_EQ(want, got) << "round " << round << ", stride " << stride << ", edge at "
                             << at % stride << "/" << at / stride << ", indices " << int{idx[0]}
                             << "/" << int{idx[1]} << ", bS words " << std::hex << bs[0] << " "
                             << bs[1] << " " << bs[2] << " " << bs[3];
        if (want != start) ++changed;
    }
    EXPECT_GT(changed, 2000) << "the inputs must make the filters act";
}

// The two-plane chroma slots, on a Cb and a Cr of different content (the
// thresholds they share must not let one plane's samples decide for the
// other's).
TEST(DeblockCheck, PairSlotsGiveThePortableSamplesOfBothPlanes) {
    Tables t;
    std::mt19937 rng(13);
    int changed = 0;
    for (int round = 0; round < 2000; ++round) {
        const int stride = 40 + static_cast<int>(rng() % 30);
        const size_t size = static_cast<size_t>(stride) * 40;
        const auto cb = picture(size, &rng), cr = picture(size, &rng);
        auto start = cb;
        start.insert(start.end(), cr.begin(), cr.end());
        uint8_t idx[6];
        for (auto& i : idx) i = static_cast<uint8_t>(rng() % 52);
        bs_word bs[4] = {};
        for (int k = 0; k < 2; ++k) {
            if (rng() % 4 == 0) continue;  // whole edges of bS 0
            for (int j = 0; j < 4; ++j) bs[k] |= (rng() % 4) << (8 * j);
        }
        const pair_slot slot = kPair[round % 2];
        const uint8_t* pairs = slot == &deblock_filters::chroma_horz_normal_pair ? idx + 4 : idx;
        const size_t at = static_cast<size_t>(4 + rng() % 9) * stride + 4 + rng() % 9;
        auto want = start, got = start;
        (t.portable.*slot)(want.data() + at, want.data() + size + at, stride, pairs, bs);
        (t.simd.*slot)(got.data() + at, got.data() + size + at, stride, pairs, bs);
        ASSERT_EQ(want, got) << "round " << round << ", stride " << stride << ", indices "
                             << int{pairs[0]} << "/" << int{pairs[1]} << ", bS words " << std::hex
                             << bs[0] << " " << bs[1];
        if (want != start) ++changed;
    }
    EXPECT_GT(changed, 500) << "the inputs must make the filters act";
}

// Lines whose neighbouring samples differ by just below, at and just above
// alpha and beta (and by 0 or 1), from any start including the sample
// range's ends: every branch of the sample tests and of the clipping, at
// every index pair and bS, along the lines of the slot's direction.
std::vector<uint8_t> threshold_walks(int stride, int rows, int alpha, int beta, bool along_rows,
                                     std::mt19937* rng) {
    const int steps[] = {0, 1, beta - 1, beta, beta + 1, alpha - 1, alpha, alpha + 1};
    std::vector<uint8_t> v(static_cast<size_t>(stride) * rows);
    const int lines = along_rows ? rows : stride;
    const int length = along_rows ? stride : rows;
    for (int l = 0; l < lines; ++l) {
        int s = (*rng)() % 3 == 0 ? 255 * static_cast<int>((*rng)() % 2)
                                  : static_cast<int>((*rng)() % 256);
        for (int i = 0; i < length; ++i) {
            const int step = steps[(*rng)() % 8];
            s += (*rng)() % 2 ? step : -step;
            s = s < 0 ? 0 : (s > 255 ? 255 : s);
            const size_t at = along_rows ? static_cast<size_t>(l) * stride + i
                                         : static_cast<size_t>(i) * stride + l;
            v[at] = static_cast<uint8_t>(s);
        }
    }
    return v;
}

bool is_horizontal(normal_slot s) {
    return s == &deblock_filters::luma_horz_normal || s == &deblock_filters::chroma_horz_normal;
}
bool is_horizontal(strong_slot s) {
    return s == &deblock_filters::luma_horz_strong || s == &deblock_filters::chroma_horz_strong;
}

TEST(DeblockCheck, EverySlotAtTheThresholdsOfEveryIndexAndBs) {
    Tables t;
    std::mt19937 rng(11);
    const int stride = 43;  // odd: no row starts aligned
    int changed = 0;
    for (int index = 0; index < 52; ++index) {
        for (int round = 0; round < 60; ++round) {
            // indexA and indexB around each other, every bS byte 0..4 in turn.
            uint8_t idx[6];
            for (auto& i : idx) {
                const int near = index + static_cast<int>(rng() % 5) - 2;
                i = static_cast<uint8_t>(near < 0 ? 0 : (near > 51 ? 51 : near));
            }
            bs_word bs[4];
            for (int k = 0; k < 4; ++k) {
                bs[k] = 0;
                for (int j = 0; j < 4; ++j)
                    bs[k] |= ((round + k + j * 3 + rng() % 2) % 5) << (8 * j);
            }
            const int alpha = alpha_table[idx[0]];
            const int beta = beta_table[idx[1]];
            const size_t at = static_cast<size_t>(8 + rng() % 5) * stride + 8 + rng() % 5;
            const bool strong = round % 2 == 1;
            const normal_slot ns = kNormal[(round / 2) % 6];
            const strong_slot ss = kStrong[(round / 2) % 6];
            const bool horz = strong ? is_horizontal(ss) : is_horizontal(ns);
            const auto start = threshold_walks(stride, 40, alpha, beta, !horz, &rng);
            auto want = start, got = start;
            if (strong) {
                (t.portable.*ss)(want.data() + at, stride, idx);
                (t.simd.*ss)(got.data() + at, stride, idx);
            } else {
                const uint8_t* pairs = horz ? idx + 4 : idx;
                (t.portable.*ns)(want.data() + at, stride, pairs, bs);
                (t.simd.*ns)(got.data() + at, stride, pairs, bs);
            }
            ASSERT_EQ(want, got) << "index " << index << ", round " << round << ", bS words "
                                 << std::hex << bs[0] << " " << bs[1] << " " << bs[2] << " "
                                 << bs[3];
            if (want != start) ++changed;
        }
    }
    EXPECT_GT(changed, 1000) << "the inputs must make the filters act";
}

// An edge of strength 0 leaves the samples beyond it unread and unwritten:
// at a picture's top (or top left) they are another plane's last samples,
// which a worker may be reconstructing meanwhile. The area starts a page
// whose page before is not accessible.
TEST(DeblockCheck, AnUnfilteredOuterEdgeLeavesTheSamplesBeyondItAlone) {
    Tables t;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* mem = static_cast<uint8_t*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(mprotect(mem, page, PROT_NONE), 0);
    uint8_t* pix = mem + page;
    constexpr int32_t kStride = 32;
    static const uint8_t kIndices[6] = {40, 40, 40, 40, 40, 40};
    const bs_word bs[4] = {0, 0x02020202u, 0x02020202u, 0x02020202u};
    for (const deblock_filters* f : {&t.portable, &t.simd}) {
        for (int i = 0; i < 16 * kStride; ++i) pix[i] = static_cast<uint8_t>(100 + 7 * (i % 5));
        // Horizontal filters take the top pair at index 4, the inner ones before it.
        f->chroma_horz_normal(pix, kStride, kIndices + 4, bs);
        f->chroma_vert_normal(pix, kStride, kIndices, bs);
        f->chroma_horz_normal_pair(pix, pix, kStride, kIndices + 4, bs);
        f->chroma_vert_normal_pair(pix, pix, kStride, kIndices, bs);
        f->luma_horz_normal(pix, kStride, kIndices + 4, bs);
        f->luma_vert_normal(pix, kStride, kIndices, bs);
    }
    munmap(mem, 2 * page);
}

}  // namespace
