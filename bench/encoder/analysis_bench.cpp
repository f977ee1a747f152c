// Macroblock analysis at 640x480: one 16x16 block search on real sub-sample
// planes, and one P and one I macroblock analysis of a picture in the test
// coder (the analysis of one interior macroblock, repeated).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "tests/codec_encode/mb_analysis_test_support.h"
#include "video_codec/common/predict/interp.h"

using namespace vcodec;

namespace {

constexpr int kWidth = 640, kHeight = 480;

std::vector<uint8_t> smooth_texture(int w, int h) {
    std::vector<uint8_t> pic(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pic[y * w + x] = uint8_t(128 + 50 * std::sin(x / 9.0 + 0.3) + 40 * std::cos(y / 11.0) +
                                     25 * std::sin((x + 2 * y) / 13.0));
    return pic;
}

orvh_enc_params bench_params(int subdiv) {
    orvh_enc_params p = forced_coder_params(kWidth, kHeight);
    p.level_idc = 30;
    p.me_subdiv = subdiv;
    return p;
}

void BM_SearchBlock16x16(benchmark::State& state) {
    const std::vector<uint8_t> ref = smooth_texture(kWidth, kHeight);
    ref_planes planes;
    ref_planes_reset(&planes);
    ref_planes_alloc(&planes, kWidth, kHeight, 1, 1);
    ref_planes_update(ref.data(), kWidth, kHeight, kWidth, &planes, 2);
    me_set* set = me_init(bench_params(1), 1, enc_kernels_portable());
    me_build_mv_cost_table(set->cost_tables[0], set->cost_tables[1], set->cost_tables[2], -1, 26);
    me_search_record* rec = &set->banks[0][0][SHAPE_16x16];
    uint8_t source[256];
    me_slice_init(26, kHeight, &planes, rec, source);
    me_record_begin_mb(0, 0, rec, 0, 0, 0, 0, 0);
    me_record_begin_mb(0, 16, rec, 0, 0, 0, 0, 0);
    me_record_begin_mb(320, 16 * 15, rec, 0, 0, 0, 0, 0);
    interp_luma(4 * 320 + 21, 4 * 240 - 13, 16, 16, ref.data(), kWidth, kHeight, kWidth, source,
                16);
    for (auto _ : state) {
        *me_record_mv_slot(rec, 0, 0) = 0;
        benchmark::DoNotOptimize(me_search_block(rec, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0));
    }
    me_free(set);
    ref_planes_free(&planes);
}
BENCHMARK(BM_SearchBlock16x16);

// Runs the benchmark loop inside the analysis of macroblock `target`.
void analyse_one(benchmark::State& state, bool p_picture, int subdiv, uint32_t flags) {
    analysis_encoder enc(bench_params(subdiv));
    const int target = (kHeight / 32) * (kWidth / 16) + kWidth / 32;
    enc.code_picture(pattern_frame(kWidth, kHeight, 0), true, 26);
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        ctx.flags = flags;
        if (f.addr != target) return;
        for (auto _ : state) {
            ctx.saved_inter_cost = ME_NO_CANDIDATE;
            benchmark::DoNotOptimize(p_picture ? ctx.entry1(f.slice, &ctx)
                                               : mb_analyse_intra(f.slice, &ctx));
        }
    };
    enc.code_picture(pattern_frame(kWidth, kHeight, 1), !p_picture, 26);
}

void BM_AnalyseP(benchmark::State& state) { analyse_one(state, true, int(state.range(0)), 0); }
BENCHMARK(BM_AnalyseP)->Arg(1)->Arg(0x7F);

void BM_AnalyseI(benchmark::State& state) {
    analyse_one(state, false, 1, uint32_t(state.range(0)));
}
BENCHMARK(BM_AnalyseI)->Arg(0)->Arg(0x20);

}  // namespace

BENCHMARK_MAIN();
