#include "video_codec/common/enc_pixel/cost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "video_codec/common/enc_pixel/enc_kernels.h"

using namespace vcodec;

namespace {

struct shape_kernels {
    int shape;
    pixel_cost_fn sad, satd;
    pixel_cost2_fn sad_uni, satd_uni, sad_bi, satd_bi;
};

std::vector<shape_kernels> all_shapes() {
    const enc_kernels& t = enc_kernels_portable();
    std::vector<shape_kernels> v;
    for (int s = 0; s < SHAPE_COUNT; ++s)
        v.push_back(
            {s, t.sad[s], t.satd[s], t.sad_uni[s], t.satd_uni[s], t.sad_bi[s], t.satd_bi[s]});
    return v;
}

// Brute-force references, written from the definitions.
int ref_sample(const uint8_t* r0, const uint8_t* r1, int off) {
    return r1 ? (r0[off] + r1[off] + 1) / 2 : r0[off];
}

int brute_sad(int w, int h, const uint8_t* cur, int cs, const uint8_t* r0, const uint8_t* r1,
              int rs) {
    int sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sum += std::abs(cur[y * cs + x] - ref_sample(r0, r1, y * rs + x));
    return sum;
}

// 4x4 Hadamard as a matrix product H D H^T with H the natural-order matrix.
void brute_hadamard(const int d[16], int out[16]) {
    static const int H[4][4] = {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            int s = 0;
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b) s += H[i][a] * d[a * 4 + b] * H[j][b];
            out[i * 4 + j] = s;
        }
}

int brute_satd(int w, int h, const uint8_t* cur, int cs, const uint8_t* r0, const uint8_t* r1,
               int rs) {
    int total = 0;
    for (int by = 0; by < h; by += 4)
        for (int bx = 0; bx < w; bx += 4) {
            int d[16], c[16], s = 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    d[y * 4 + x] =
                        cur[(by + y) * cs + bx + x] - ref_sample(r0, r1, (by + y) * rs + bx + x);
            brute_hadamard(d, c);
            for (int k = 0; k < 16; ++k) s += std::abs(c[k]);
            total += s / 2;
        }
    return total;
}

int brute_intra16(const uint8_t* cur, int cs, const uint8_t* ref, int rs) {
    int acc = 0, dc[16];
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx) {
            int d[16], c[16];
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    d[y * 4 + x] =
                        cur[(4 * by + y) * cs + 4 * bx + x] - ref[(4 * by + y) * rs + 4 * bx + x];
            brute_hadamard(d, c);
            for (int k = 1; k < 16; ++k) acc += std::abs(c[k]);
            dc[by * 4 + bx] = c[0] / 4;
        }
    int c[16];
    brute_hadamard(dc, c);
    for (int k = 0; k < 16; ++k) acc += std::abs(c[k]);
    return acc / 2;
}

struct buffers {
    std::vector<uint8_t> cur, r0, r1;
};

buffers random_buffers(std::mt19937& rng, int size) {
    buffers b{std::vector<uint8_t>(size), std::vector<uint8_t>(size), std::vector<uint8_t>(size)};
    std::uniform_int_distribution<int> byte(0, 255);
    // Half the trials use near-equal content so the sums are not all large.
    const bool near = rng() & 1;
    for (int i = 0; i < size; ++i) {
        b.cur[i] = uint8_t(byte(rng));
        b.r0[i] =
            near ? uint8_t(std::clamp(b.cur[i] + byte(rng) % 7 - 3, 0, 255)) : uint8_t(byte(rng));
        b.r1[i] = uint8_t(byte(rng));
    }
    return b;
}

TEST(CostKernels, EveryKernelMatchesBruteForceOnRandomBlocksAndStrides) {
    std::mt19937 rng(49);
    for (const shape_kernels& k : all_shapes()) {
        const int w = block_shape_width[k.shape], h = block_shape_height[k.shape];
        for (int trial = 0; trial < 200; ++trial) {
            const int cs = w + int(rng() % 40), rs = w + int(rng() % 40);
            buffers b = random_buffers(rng, 64 * 48);
            const uint8_t* cur = b.cur.data() + rng() % 16;
            const uint8_t* r0 = b.r0.data() + rng() % 16;
            const uint8_t* r1 = b.r1.data() + rng() % 16;
            SCOPED_TRACE(testing::Message() << "shape " << k.shape << " cs " << cs << " rs " << rs);
            EXPECT_EQ(k.sad(cur, cs, r0, rs), brute_sad(w, h, cur, cs, r0, nullptr, rs));
            EXPECT_EQ(k.satd(cur, cs, r0, rs), brute_satd(w, h, cur, cs, r0, nullptr, rs));
            EXPECT_EQ(k.sad_uni(cur, cs, r0, r1, rs), brute_sad(w, h, cur, cs, r0, nullptr, rs));
            EXPECT_EQ(k.satd_uni(cur, cs, r0, r1, rs), brute_satd(w, h, cur, cs, r0, nullptr, rs));
            EXPECT_EQ(k.sad_bi(cur, cs, r0, r1, rs), brute_sad(w, h, cur, cs, r0, r1, rs));
            EXPECT_EQ(k.satd_bi(cur, cs, r0, r1, rs), brute_satd(w, h, cur, cs, r0, r1, rs));
            if (k.shape == SHAPE_16x16) {
                EXPECT_EQ(satd_intra16x16(cur, cs, r0, rs), brute_intra16(cur, cs, r0, rs));
            }
        }
    }
}

TEST(CostKernels, IdenticalBlocksCostNothing) {
    std::mt19937 rng(7);
    buffers b = random_buffers(rng, 16 * 16);
    const uint8_t* p = b.cur.data();
    for (const shape_kernels& k : all_shapes()) {
        EXPECT_EQ(k.sad(p, 16, p, 16), 0);
        EXPECT_EQ(k.satd(p, 16, p, 16), 0);
        EXPECT_EQ(k.sad_bi(p, 16, p, p, 16), 0);
        EXPECT_EQ(k.satd_bi(p, 16, p, p, 16), 0);
    }
    EXPECT_EQ(satd_intra16x16(p, 16, p, 16), 0);
}

TEST(CostKernels, KnownAnswers) {
    std::vector<uint8_t> white(256, 255), black(256, 0), ones(256, 1), twos(256, 2);
    EXPECT_EQ(sad_16x16(white.data(), 16, black.data(), 16), 65280);
    EXPECT_EQ(satd_16x16(white.data(), 16, black.data(), 16), 32640);
    EXPECT_EQ(satd_intra16x16(white.data(), 16, black.data(), 16), 8160);
    EXPECT_EQ(satd_16x16(twos.data(), 16, ones.data(), 16), 128);
    EXPECT_EQ(satd_intra16x16(twos.data(), 16, ones.data(), 16), 32);
    EXPECT_EQ(satd_intra16x16(ones.data(), 16, twos.data(), 16), 32);
    EXPECT_EQ(satd_4x4(twos.data(), 4, ones.data(), 4), 8);
    std::vector<uint8_t> one_off = ones;
    one_off[5] = 2;
    EXPECT_EQ(satd_4x4(one_off.data(), 4, ones.data(), 4), 8);

    // Five samples of the top-left 4x4 block one below the reference: the
    // block's DC of -5 enters the DC transform as -1 (truncation toward zero).
    std::vector<uint8_t> cur(256, 10), ref(256, 10);
    for (int i : {0, 1, 2, 3, 16}) cur[i] = 9;
    EXPECT_EQ(satd_intra16x16(cur.data(), 16, ref.data(), 16), 19);

    // Bi forms round the average up: reference (0 + 1 + 1) >> 1 = 1.
    EXPECT_EQ(sad_4x4_bi(ones.data(), 4, black.data(), ones.data(), 4), 0);
}

TEST(CostKernels, UniFormsNeverReadTheSecondReference) {
    std::vector<uint8_t> a(256, 3), b(256, 200);
    const uint8_t* invalid = reinterpret_cast<const uint8_t*>(uintptr_t{16});
    for (const shape_kernels& k : all_shapes()) {
        EXPECT_EQ(k.sad_uni(a.data(), 16, b.data(), invalid, 16),
                  k.sad(a.data(), 16, b.data(), 16));
        EXPECT_EQ(k.satd_uni(a.data(), 16, b.data(), invalid, 16),
                  k.satd(a.data(), 16, b.data(), 16));
    }
}

TEST(EncoderKernelTable, SlotsAndSquares) {
    const enc_kernels& portable = enc_kernels_portable();
    EXPECT_EQ(portable.mb_cost_sad, portable.sad[SHAPE_16x16]);
    EXPECT_EQ(portable.mb_cost_satd, &satd_intra16x16);
    EXPECT_EQ(portable.planes_update, &ref_planes_update);
    EXPECT_EQ(portable.planes_build_rows, &ref_planes_build_rows);
    EXPECT_EQ(portable.sad[SHAPE_8x4], &sad_8x4);
    EXPECT_EQ(portable.satd_bi[SHAPE_4x8], &satd_4x8_bi);

    enc_kernels own{};
    enc_init_kernels(0, &own);
    EXPECT_EQ(own.mb_cost_sad, own.sad[SHAPE_16x16]);
    EXPECT_EQ(own.satd_uni[SHAPE_16x8], &satd_16x8_uni);
    // An encoder's copy is its own: changing it leaves the shared table alone.
    own.sad[0] = nullptr;
    EXPECT_EQ(enc_kernels_portable().sad[0], &sad_16x16);

    EXPECT_EQ(square_table[0], 0u);
    EXPECT_EQ(square_table[255], 65025u);
    EXPECT_EQ(square_table[17], 289u);
}

}  // namespace
