// Encoder kernels, portable forms: one call of each block-matching cost
// kernel on a 640x480 reference, and one sub-sample plane build (full-sample
// copy with padding plus the three half-sample planes) of a 640x480 picture.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "video_codec/common/enc_pixel/enc_kernels.h"

using namespace vcodec;

namespace {

constexpr int kWidth = 640, kHeight = 480;

std::vector<uint8_t> random_samples(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& s : v) s = uint8_t(rng());
    return v;
}

enum family { kSad, kSatd, kSadBi, kSatdBi, kIntra16 };

void BM_CostKernel(benchmark::State& state) {
    const auto fam = family(state.range(0));
    const int shape = int(state.range(1));
    const enc_kernels& t = enc_kernels_portable();
    const std::vector<uint8_t> cur = random_samples(16 * 16, 1);
    const std::vector<uint8_t> ref = random_samples(size_t(kWidth) * kHeight, 2);
    const uint8_t* r0 = ref.data() + 100 * kWidth + 200;
    const uint8_t* r1 = r0 + 1;
    for (auto _ : state) {
        int32_t cost = 0;
        switch (fam) {
            case kSad:
                cost = t.sad[shape](cur.data(), 16, r0, kWidth);
                break;
            case kSatd:
                cost = t.satd[shape](cur.data(), 16, r0, kWidth);
                break;
            case kSadBi:
                cost = t.sad_bi[shape](cur.data(), 16, r0, r1, kWidth);
                break;
            case kSatdBi:
                cost = t.satd_bi[shape](cur.data(), 16, r0, r1, kWidth);
                break;
            case kIntra16:
                cost = t.mb_cost_satd(cur.data(), 16, r0, kWidth);
                break;
        }
        benchmark::DoNotOptimize(cost);
    }
    state.SetLabel(std::to_string(block_shape_width[shape]) + "x" +
                   std::to_string(block_shape_height[shape]));
}
BENCHMARK(BM_CostKernel)
    ->ArgNames({"family", "shape"})
    ->ArgsProduct({{kSad, kSatd, kSadBi, kSatdBi}, {0, 1, 2, 3, 4, 5, 6}})
    ->Args({kIntra16, 0});

void BM_RefPlanesBuild640x480(benchmark::State& state) {
    const std::vector<uint8_t> pic = random_samples(size_t(kWidth) * kHeight, 3);
    ref_planes rec;
    ref_planes_reset(&rec);
    if (ref_planes_alloc(&rec, kWidth, kHeight, 1, 1) != 0) {
        state.SkipWithError("allocation failed");
        return;
    }
    const enc_kernels& t = enc_kernels_portable();
    for (auto _ : state) {
        rec.state = -1;  // as the owner does when the record is taken for a new picture
        t.planes_update(pic.data(), kWidth, kHeight, kWidth, &rec, 2);
        benchmark::DoNotOptimize(rec.plane[10][0]);
    }
    ref_planes_free(&rec);
}
BENCHMARK(BM_RefPlanesBuild640x480)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
