#include "video_codec/common/enc_pixel/enc_kernels.h"

#include <array>
#include <mutex>

#include "video_codec/common/cpu_flags.h"
#include "video_codec/common/enc_pixel/x86/enc_pixel_sse2.h"

namespace vcodec {

namespace {

constexpr std::array<uint32_t, 256> make_squares() {
    std::array<uint32_t, 256> t{};
    for (uint32_t k = 0; k < 256; ++k) t[k] = k * k;
    return t;
}
constexpr std::array<uint32_t, 256> kSquares = make_squares();

#define ENC_FAMILY(prefix, suffix)                                                              \
    {                                                                                           \
        prefix##16x16##suffix, prefix##16x8##suffix, prefix##8x16##suffix, prefix##8x8##suffix, \
            prefix##8x4##suffix, prefix##4x8##suffix, prefix##4x4##suffix                       \
    }

enc_kernels portable_table() {
    enc_kernels t = {
        ENC_FAMILY(sad_, ),
        ENC_FAMILY(satd_, ),
        ENC_FAMILY(sad_, _uni),
        ENC_FAMILY(satd_, _uni),
        ENC_FAMILY(sad_, _bi),
        ENC_FAMILY(satd_, _bi),
        sad_16x16,
        satd_intra16x16,
        ref_planes_update,
        quant_4x4_pair,
        quant_4x4,
        ref_planes_build_rows,
    };
    return t;
}

// The SSE2 forms over a table, slot by slot; the plane update has none.
void install_sse2(enc_kernels* t) {
    const enc_kernels sse2 = {
        ENC_FAMILY(sad_, _sse2),
        ENC_FAMILY(satd_, _sse2),
        ENC_FAMILY(sad_, _uni_sse2),
        ENC_FAMILY(satd_, _uni_sse2),
        ENC_FAMILY(sad_, _bi_sse2),
        ENC_FAMILY(satd_, _bi_sse2),
        sad_16x16_sse2,
        satd_intra16x16_sse2,
        ref_planes_update,
        quant_4x4_pair_sse2,
        quant_4x4_sse2,
        ref_planes_build_rows_sse2,
    };
    *t = sse2;
}
#undef ENC_FAMILY

enc_kernels g_portable;
std::once_flag g_portable_once;

}  // namespace

const uint32_t square_table[256] = {
#define SQ(k) kSquares[k]
#define SQ8(k) SQ(k), SQ(k + 1), SQ(k + 2), SQ(k + 3), SQ(k + 4), SQ(k + 5), SQ(k + 6), SQ(k + 7)
#define SQ64(k) \
    SQ8(k), SQ8(k + 8), SQ8(k + 16), SQ8(k + 24), SQ8(k + 32), SQ8(k + 40), SQ8(k + 48), SQ8(k + 56)
    SQ64(0),
    SQ64(64),
    SQ64(128),
    SQ64(192),
#undef SQ64
#undef SQ8
#undef SQ
};

const enc_kernels& enc_kernels_portable() {
    std::call_once(g_portable_once, [] { g_portable = portable_table(); });
    return g_portable;
}

void enc_init_kernels(uint32_t cpu_flags, enc_kernels* table) {
    *table = enc_kernels_portable();
    if (cpu_flags & CPU_SSE2) install_sse2(table);
    table->mb_cost_sad = table->sad[SHAPE_16x16];
}

}  // namespace vcodec
