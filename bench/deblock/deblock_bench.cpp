// Deblocking time per picture at 640x480 and 1280x720: an intra picture
// (every MB edge strong, every inner edge bS 3) and a P picture with typical
// side information (mostly inter MBs, some coefficients, a few intra MBs).
// At 1920x1088 the same P picture as a progressive frame and as an MBAFF
// frame of field and frame pairs in runs (field pairs more often), each MB
// with the same kind of side information: what MBAFF filtering costs beside
// the progressive filter.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "video_codec/common/deblock/deblock.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/slice_ctx.h"

using namespace vcodec;

namespace {

// Side information of one MB: mostly one motion, some coefficients.
void fill_mb(mb_info* m, std::mt19937& rng, bool intra) {
    m->slice_num = 0;
    m->mb_qp = (uint8_t)(28 + rng() % 8);
    m->intra = intra || rng() % 20 == 0;
    m->coded_bits = 0;
    for (int b = 0; b < 16; ++b)
        if (rng() % 4 == 0) m->coded_bits |= 1u << b;
    for (int k = 0; k < 4; ++k) {
        m->ref_idx_l0[k] = (int8_t)(rng() % 8 == 0);
        m->ref_idx_l1[k] = -1;
    }
    packed_mv base = mv_pack((int)(rng() % 33) - 16, (int)(rng() % 17) - 8);
    for (int b = 0; b < 16; ++b)
        m->mv_l0[b] = rng() % 4 ? base : mv_pack(mv_x(base) + (int)(rng() % 9) - 4, mv_y(base));
}

struct bench_picture {
    int w, h;
    bool mbaff;
    mb_info unavail{};
    mb_info* mbs = nullptr;
    mb_info* field_mbs[2] = {};
    codec_picture* pic = nullptr;
    pps_record pps{};
    std::unique_ptr<slice_context> slice = std::make_unique<slice_context>();
    slice_filter_rec rec{};
    std::vector<uint8_t> original;
    deblock_context dctx{};

    bench_picture(int width, int height, bool intra, bool mbaff_frame = false)
        : w(width / 16), h(height / 16), mbaff(mbaff_frame) {
        std::mt19937 rng(42);
        mbs = mb_info_array_alloc(h, w, &unavail);
        pic = picture_alloc(width, height, 0);
        std::memset(slice.get(), 0, sizeof(slice_context));
        slice->pic_width = (int16_t)width;
        slice->pic_height = (int16_t)height;
        slice->frame_height = (int16_t)height;
        slice->pps = &pps;
        slice->cur_pic = pic;
        slice->mb_array = mbs;
        for (int i = 0; i < CODEC_MAX_REFS; ++i) pic->ref_ids_p[i] = i;
        for (int a = 0; a < w * h; ++a) fill_mb(&mbs[a], rng, intra);
        if (mbaff) {
            for (int f = 0; f < 2; ++f) {
                field_mbs[f] = mb_info_array_alloc(h / 2, w, &unavail);
                for (int a = 0; a < w * h / 2; ++a) fill_mb(&field_mbs[f][a], rng, intra);
            }
            slice->mb_array_top_field = field_mbs[0];
            slice->mb_array_bottom_field = field_mbs[1];
            // Runs of pairs of one kind, field pairs more often.
            bool field = true;
            for (int pr = 0; pr < h / 2; ++pr)
                for (int px = 0; px < w; ++px) {
                    if (rng() % 8 == 0) field = rng() % 5 < 3;
                    mbs[2 * pr * w + px].field_mb = field;
                    mbs[(2 * pr + 1) * w + px].field_mb = field;
                    field_mbs[0][pr * w + px].field_mb = field;
                    field_mbs[1][pr * w + px].field_mb = field;
                }
        }
        // Smooth content with block steps, so that most lines pass the thresholds.
        size_t size = (size_t)width * height * 3 / 2;
        for (size_t i = 0; i < size; ++i) {
            size_t x = i % (size_t)width, y = i / (size_t)width;
            pic->y[i] = (uint8_t)(96 + (x / 4 + y / 4) % 3 * 6 + rng() % 3);
        }
        original.assign(pic->y, pic->y + size);
        deblock_open(&dctx, width);
    }
    ~bench_picture() {
        deblock_close(&dctx);
        picture_free(pic, nullptr);
        aligned_free(mbs);
        aligned_free(field_mbs[0]);
        aligned_free(field_mbs[1]);
    }
};

void run(benchmark::State& state, int width, int height, bool intra, bool mbaff = false) {
    bench_picture p(width, height, intra, mbaff);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(p.pic->y, p.original.data(), p.original.size());
        state.ResumeTiming();
        int rc = mbaff ? deblock_mbaff_rows(&p.dctx, p.slice.get(), &p.rec, 1, 0, p.h / 2, 1)
                       : deblock_frame(&p.dctx, p.slice.get(), &p.rec, 1, 1);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    state.counters["pictures/s"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_DeblockIntra640x480(benchmark::State& s) { run(s, 640, 480, true); }
void BM_DeblockInter640x480(benchmark::State& s) { run(s, 640, 480, false); }
void BM_DeblockIntra1280x720(benchmark::State& s) { run(s, 1280, 720, true); }
void BM_DeblockInter1280x720(benchmark::State& s) { run(s, 1280, 720, false); }
void BM_DeblockInter1920x1088(benchmark::State& s) { run(s, 1920, 1088, false); }
void BM_DeblockInterMbaff1920x1088(benchmark::State& s) { run(s, 1920, 1088, false, true); }

BENCHMARK(BM_DeblockIntra640x480)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeblockInter640x480)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeblockIntra1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeblockInter1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeblockInter1920x1088)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeblockInterMbaff1920x1088)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
