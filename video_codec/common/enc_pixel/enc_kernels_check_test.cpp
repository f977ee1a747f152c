// Checker tests of the encoder kernel table: every slot's SSE2 form against
// its portable twin on the same inputs (random, saturating and off-by-one
// blocks, every partition size, references at every byte offset, odd
// strides), which must agree exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "video_codec/common/cpu_flags.h"
#include "video_codec/common/enc_pixel/enc_kernels.h"
#include "video_codec/common/enc_pixel/x86/enc_pixel_sse2.h"
#include "video_codec/common/predict/cpu_features.h"

using namespace vcodec;

namespace {

struct Tables {
    enc_kernels portable{}, simd{};
    Tables() {
        enc_init_kernels(0, &portable);
        enc_init_kernels(cpu_features(), &simd);
    }
};

// One cost slot of either argument form, by name.
struct cost_slot {
    std::string name;
    int width, height;
    pixel_cost_fn one[2];   // portable, SIMD (four-argument form)
    pixel_cost2_fn two[2];  // portable, SIMD (five-argument form)
    bool bi;
};

std::vector<cost_slot> cost_slots(const Tables& t) {
    std::vector<cost_slot> v;
    static const char* kSize[SHAPE_COUNT] = {"16x16", "16x8", "8x16", "8x8", "8x4", "4x8", "4x4"};
    for (int s = 0; s < SHAPE_COUNT; ++s) {
        const int w = block_shape_width[s], h = block_shape_height[s];
        const std::string size = kSize[s];
        v.push_back({"sad_" + size, w, h, {t.portable.sad[s], t.simd.sad[s]}, {}, false});
        v.push_back({"satd_" + size, w, h, {t.portable.satd[s], t.simd.satd[s]}, {}, false});
        v.push_back(
            {"sad_uni_" + size, w, h, {}, {t.portable.sad_uni[s], t.simd.sad_uni[s]}, false});
        v.push_back(
            {"satd_uni_" + size, w, h, {}, {t.portable.satd_uni[s], t.simd.satd_uni[s]}, false});
        v.push_back({"sad_bi_" + size, w, h, {}, {t.portable.sad_bi[s], t.simd.sad_bi[s]}, true});
        v.push_back(
            {"satd_bi_" + size, w, h, {}, {t.portable.satd_bi[s], t.simd.satd_bi[s]}, true});
    }
    v.push_back({"mb_cost_sad", 16, 16, {t.portable.mb_cost_sad, t.simd.mb_cost_sad}, {}, false});
    v.push_back(
        {"mb_cost_satd", 16, 16, {t.portable.mb_cost_satd, t.simd.mb_cost_satd}, {}, false});
    return v;
}

enum class Fill { random, zero, full, low_noise };
constexpr Fill kFills[] = {Fill::random, Fill::zero, Fill::full, Fill::low_noise};

void fill(std::vector<uint8_t>* v, Fill f, std::mt19937* rng) {
    for (uint8_t& s : *v) {
        switch (f) {
            case Fill::random:
                s = uint8_t((*rng)());
                break;
            case Fill::zero:
                s = 0;
                break;
            case Fill::full:
                s = 255;
                break;
            case Fill::low_noise:
                s = uint8_t(127 + int((*rng)() % 3) - 1);
                break;
        }
    }
}

// The cost of a slot in form `form` (0 portable, 1 SIMD); the uni forms get
// an address that must never be read as their second reference.
int32_t call(const cost_slot& k, int form, const uint8_t* cur, int32_t cs, const uint8_t* r0,
             const uint8_t* r1, int32_t rs) {
    if (k.one[form]) return k.one[form](cur, cs, r0, rs);
    const uint8_t* second = k.bi ? r1 : reinterpret_cast<const uint8_t*>(uintptr_t{16});
    return k.two[form](cur, cs, r0, second, rs);
}

TEST(EncKernelsCheck, Sse2FormsAreInstalledOverEveryCostQuantAndBandSlot) {
    ASSERT_TRUE(cpu_features() & CPU_SSE2) << "every x86-64 processor has SSE2";
    Tables t;
    for (const cost_slot& k : cost_slots(t)) {
        if (k.one[0]) {
            EXPECT_NE(k.one[0], k.one[1]) << k.name;
        } else {
            EXPECT_NE(k.two[0], k.two[1]) << k.name;
        }
    }
    EXPECT_EQ(t.simd.mb_cost_sad, t.simd.sad[SHAPE_16x16]);
    EXPECT_EQ(t.simd.mb_cost_sad, &sad_16x16_sse2);
    EXPECT_EQ(t.simd.planes_update, &ref_planes_update) << "the update has no SSE2 form";
    EXPECT_EQ(t.simd.quant_pair, &quant_4x4_pair_sse2);
    EXPECT_EQ(t.simd.quant_single, &quant_4x4_sse2);
    EXPECT_EQ(t.simd.planes_build_rows, &ref_planes_build_rows_sse2);
    // Without the flag (or with it masked off) every slot stays portable.
    enc_kernels masked{};
    enc_init_kernels(cpu_features() & ~uint32_t{CPU_SSE2}, &masked);
    EXPECT_EQ(std::memcmp(&masked, &t.portable, sizeof masked), 0);
}

TEST(EncKernelsCheck, CostSlotsAgreeOnEveryFillOffsetAndStride) {
    Tables t;
    std::mt19937 rng(7);
    const int strides[] = {16, 17, 33, 48, 67};
    for (const cost_slot& k : cost_slots(t)) {
        SCOPED_TRACE(k.name);
        int failures = 0;
        for (Fill fc : kFills)
            for (Fill fr : kFills)
                for (int cs : strides)
                    for (int rs : strides) {
                        std::vector<uint8_t> cur(size_t(cs) * 16 + 32), r0(size_t(rs) * 16 + 32),
                            r1(size_t(rs) * 16 + 32);
                        fill(&cur, fc, &rng);
                        fill(&r0, fr, &rng);
                        fill(&r1, fr == Fill::full ? Fill::zero : fr, &rng);
                        for (int offset = 0; offset < 16; ++offset) {
                            const int cur_offset = (offset * 5) % 16;
                            const uint8_t* c = cur.data() + cur_offset;
                            const uint8_t* a = r0.data() + offset;
                            const uint8_t* b = r1.data() + (15 - offset);
                            const int32_t want = call(k, 0, c, cs, a, b, rs);
                            const int32_t got = call(k, 1, c, cs, a, b, rs);
                            if (want != got && ++failures <= 3)
                                ADD_FAILURE() << "strides " << cs << "/" << rs << " offset "
                                              << offset << ": " << got << " != " << want;
                        }
                    }
    }
}

TEST(EncKernelsCheck, CostSlotsAgreeOnBlocksThatDifferByOne) {
    Tables t;
    std::mt19937 rng(3);
    for (const cost_slot& k : cost_slots(t)) {
        for (int sign : {1, -1}) {
            std::vector<uint8_t> cur(16 * 16), ref(16 * 16);
            fill(&cur, Fill::random, &rng);
            for (size_t i = 0; i < cur.size(); ++i) {
                cur[i] = uint8_t(std::clamp<int>(cur[i], 1, 254));
                ref[i] = uint8_t(cur[i] + sign);
            }
            EXPECT_EQ(call(k, 1, cur.data(), 16, ref.data(), ref.data(), 16),
                      call(k, 0, cur.data(), 16, ref.data(), ref.data(), 16))
                << k.name << " sign " << sign;
        }
    }
}

TEST(EncKernelsCheck, SaturatedBlocksGiveTheLargestCosts) {
    Tables t;
    std::vector<uint8_t> full(16 * 16, 255), zero(16 * 16, 0), one(16 * 16, 1);
    EXPECT_EQ(t.simd.sad[SHAPE_16x16](full.data(), 16, zero.data(), 16), 65280);
    EXPECT_EQ(t.simd.mb_cost_satd(full.data(), 16, zero.data(), 16), 8160);
    EXPECT_EQ(t.simd.sad_bi[SHAPE_16x16](zero.data(), 16, zero.data(), one.data(), 16), 256)
        << "the average of 0 and 1 rounds up";
    // Rows 0-2 of every 4-row group 255 and row 3 0, against the opposite.
    std::vector<uint8_t> cur(16 * 16), ref(16 * 16);
    for (int i = 0; i < 256; ++i) {
        cur[size_t(i)] = (i / 16) % 4 == 3 ? 0 : 255;
        ref[size_t(i)] = uint8_t(255 - cur[size_t(i)]);
    }
    EXPECT_EQ(t.simd.satd[SHAPE_16x16](cur.data(), 16, ref.data(), 16), 65280);
    EXPECT_EQ(t.simd.satd_uni[SHAPE_16x16](cur.data(), 16, ref.data(), nullptr, 16), 65280);
    EXPECT_EQ(t.simd.satd_bi[SHAPE_16x16](cur.data(), 16, ref.data(), ref.data(), 16), 65280);
    EXPECT_EQ(t.simd.satd[SHAPE_16x8](cur.data(), 16, ref.data(), 16), 32640);
    EXPECT_EQ(t.simd.satd[SHAPE_8x16](cur.data(), 16, ref.data(), 16), 32640);
}

TEST(EncKernelsCheck, QuantSlotsAgreeAtEveryQpAndLimit) {
    Tables t;
    std::mt19937 rng(11);
    enc_quant_tables flat{};
    uint8_t list[16];
    std::memset(list, 16, sizeof list);
    const uint8_t* lists[8] = {list, list, list, list, list, list, list, list};
    build_quant_tables_4x4(&flat, lists);
    alignas(16) int16_t residual[4 * 16];
    int failures = 0;
    for (int pattern = 0; pattern < 6; ++pattern) {
        for (int trial = 0; trial < (pattern == 0 ? 20 : 1); ++trial) {
            for (int i = 0; i < 64; ++i) {
                const int r = int(rng() % 511) - 255;
                residual[i] = int16_t(pattern == 0   ? r
                                      : pattern == 1 ? 255
                                      : pattern == 2 ? -255
                                      : pattern == 3 ? ((i & 1) ? 255 : -255)
                                      : pattern == 4 ? (((i >> 4) + i) & 1 ? 255 : -255)
                                                     : int(rng() % 7) - 3);
            }
            for (int qp = 0; qp <= 51; ++qp)
                for (int intra : {0, 1})
                    for (int limit : {int(QUANT_LEVEL_LIMIT_CAVLC), int(QUANT_LEVEL_UNLIMITED)}) {
                        const quant_mul_class mul = flat.quant_mul4x4[intra ? 0 : 3];
                        for (bool with_dc : {false, true}) {
                            alignas(16) int16_t want[32], got[32];
                            int16_t dw[2] = {-1, -1}, dg[2] = {-2, -2};
                            int16_t* const dcw[2] = {&dw[0], &dw[1]};
                            int16_t* const dcg[2] = {&dg[0], &dg[1]};
                            const int bw = t.portable.quant_pair(
                                want, residual, qp, intra, with_dc ? dcw : nullptr, mul, limit);
                            const int bg = t.simd.quant_pair(got, residual, qp, intra,
                                                             with_dc ? dcg : nullptr, mul, limit);
                            const bool same = bw == bg &&
                                              std::memcmp(want, got, sizeof want) == 0 &&
                                              (!with_dc || (dw[0] == dg[0] && dw[1] == dg[1]));
                            if (!same && ++failures <= 3)
                                ADD_FAILURE()
                                    << "pair: pattern " << pattern << " qp " << qp << " intra "
                                    << intra << " limit " << limit << " dc " << with_dc;
                        }
                        // The single form at both halves of a 16-byte line.
                        for (int half : {0, 4}) {
                            int16_t want[16], got[16];
                            const int bw = t.portable.quant_single(want, residual + half, qp, intra,
                                                                   mul, limit);
                            const int bg =
                                t.simd.quant_single(got, residual + half, qp, intra, mul, limit);
                            if ((bw != bg || std::memcmp(want, got, sizeof want) != 0) &&
                                ++failures <= 3)
                                ADD_FAILURE() << "single: pattern " << pattern << " qp " << qp
                                              << " half " << half;
                        }
                    }
        }
    }
}

TEST(EncKernelsCheck, QuantKnownAnswers) {
    Tables t;
    enc_quant_tables flat{};
    uint8_t list[16];
    std::memset(list, 16, sizeof list);
    const uint8_t* lists[8] = {list, list, list, list, list, list, list, list};
    build_quant_tables_4x4(&flat, lists);
    alignas(16) int16_t residual[64] = {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) residual[16 * r + c] = 255;
    int16_t levels[32];
    EXPECT_EQ(t.simd.quant_single(levels, residual, 28, 1, flat.quant_mul4x4[0], 2063), 1);
    EXPECT_EQ(levels[0], 64);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(levels[i], 0) << i;
    EXPECT_EQ(t.simd.quant_single(levels, residual, 28, 0, flat.quant_mul4x4[3], 2063), 1);
    EXPECT_EQ(levels[0], 63);
    EXPECT_EQ(t.simd.quant_pair(levels, residual, 28, 1, nullptr, flat.quant_mul4x4[0], 2063), 1);
    int16_t d0 = 0, d1 = 7;
    int16_t* const dc[2] = {&d0, &d1};
    EXPECT_EQ(t.simd.quant_pair(levels, residual, 28, 1, dc, flat.quant_mul4x4[0], 2063), 0);
    EXPECT_EQ(d0, 4080);
    EXPECT_EQ(levels[0], 4080);
    EXPECT_EQ(d1, 0);
}

struct planes_holder {
    ref_planes rec;
    explicit planes_holder(ref_planes_rows_fn builder) {
        ref_planes_reset(&rec);
        rec.build_rows = builder;
    }
    ~planes_holder() { ref_planes_free(&rec); }
};

TEST(EncKernelsCheck, BandBuilderGivesThePortablePlanes) {
    Tables t;
    std::mt19937 rng(5);
    for (int w : {48, 128, 176})
        for (int h : {32, 96, 112, 144})
            for (Fill f : {Fill::random, Fill::zero, Fill::full}) {
                std::vector<uint8_t> pic(size_t(w) * h);
                fill(&pic, f, &rng);
                if (f == Fill::zero)  // columns of 0 and 255: the widest six-tap sums
                    for (size_t i = 0; i < pic.size(); ++i) pic[i] = ((i % w) & 1) ? 255 : 0;
                planes_holder a(t.portable.planes_build_rows), b(t.simd.planes_build_rows);
                ASSERT_EQ(ref_planes_alloc(&a.rec, w, h, 1, 1), 0);
                ASSERT_EQ(ref_planes_alloc(&b.rec, w, h, 1, 1), 0);
                t.portable.planes_update(pic.data(), w, h, w, &a.rec, 1);
                t.simd.planes_update(pic.data(), w, h, w, &b.rec, 1);
                ASSERT_EQ(b.rec.state, 1);
                int failures = 0;
                for (int p : {0, 2, 8, 10})
                    for (int y = -8; y <= h + 8; ++y)
                        for (int x = -8; x <= w + 8; ++x) {
                            const ptrdiff_t o = ptrdiff_t(y) * a.rec.stride + x;
                            if (a.rec.plane[p][o] != b.rec.plane[p][o] && ++failures <= 3)
                                ADD_FAILURE() << w << "x" << h << " plane " << p << " at (" << x
                                              << ", " << y << ")";
                        }
            }
}

TEST(EncKernelsCheck, BandBuilderResultsMatchThePortableForm) {
    Tables t;
    for (ref_planes_rows_fn build : {t.portable.planes_build_rows, t.simd.planes_build_rows}) {
        planes_holder h(build);
        EXPECT_EQ(build(&h.rec, 0, 16), -2) << "a reset record";
        ASSERT_EQ(ref_planes_alloc(&h.rec, 64, 64, 1, 1), 0);
        EXPECT_EQ(build(&h.rec, 0, 16), -3) << "before the full plane is filled";
        std::vector<uint8_t> pic(64 * 64, 90);
        ref_planes_update(pic.data(), 64, 64, 64, &h.rec, 0);
        EXPECT_EQ(build(&h.rec, 64, 16), -1) << "a band below the picture";
        EXPECT_EQ(build(&h.rec, -5, 10), 5);
        EXPECT_EQ(build(&h.rec, 40, 48), 64);
    }
}

}  // namespace
