// Worst-case time of the decoder's concealment per picture at 640x480 and
// 1280x720, on pictures made here (textured source, every decoded macroblock
// moving by (9, -5) quarter samples so motion is interpolated):
//   whole_first_picture      every macroblock of the first picture lost, no
//                            earlier picture: spatial concealment
//   checkerboard_first       every other macroblock lost (a dispersed slice
//                            group), no earlier picture: each interpolated
//   checkerboard_p           the same in a P picture: each moved from the last
//                            picture by its neighbours' motion
//   checkerboard_copying     the first picture's checkerboard without slice
//                            groups: one region of the copying method, band
//                            passes over the holes
//   whole_p_picture          every macroblock of a P picture lost: copied
//   p_alternate_rows         every other macroblock row of a P picture lost:
//                            predicted with the motion above and below
// Only the concealment is timed, not the set-up of each round.
#include <benchmark/benchmark.h>

#include <vector>

#include "video_codec/common/predict/cpu_features.h"
#include "video_codec/decoder/conceal.h"

using namespace vcodec;

namespace {

struct OwnedPicture {
    std::vector<uint8_t> planes;
    codec_picture pic{};
    OwnedPicture(int width, int height) : planes(static_cast<size_t>(width * height * 3 / 2)) {
        pic.width = width;
        pic.height = height;
        pic.y = planes.data();
        pic.u = pic.y + width * height;
        pic.v = pic.u + width * height / 4;
        pic.luma_stride = width;
        pic.chroma_stride = width / 2;
        for (size_t i = 0; i < planes.size(); ++i)
            planes[i] = static_cast<uint8_t>((i * 7) ^ (i / static_cast<size_t>(width) * 3));
    }
};

enum Scenario {
    kWholeFirst,
    kCheckerboardFirst,
    kCheckerboardP,
    kCheckerboardCopying,
    kWholeP,
    kPAlternateRows,
};

bool lost_in(Scenario s, int x, int y) {
    switch (s) {
        case kWholeFirst:
        case kWholeP:
            return true;
        case kPAlternateRows:
            return y % 2 == 1;
        default:
            return (x + y) % 2 == 1;
    }
}

void BM_Conceal(benchmark::State& state, Scenario scenario) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int cols = width / 16, rows = height / 16;
    dsp_init(CPU_MMX | CPU_SSE | CPU_SSE2);  // as the decoder opens
    OwnedPicture last(width, height), pic(width, height);
    const bool first = scenario == kWholeFirst || scenario == kCheckerboardFirst ||
                       scenario == kCheckerboardCopying;
    std::vector<packed_mv> vectors(static_cast<size_t>(32 * cols * rows));
    std::vector<mb_info> mbs(static_cast<size_t>(cols * rows));
    conceal_state cs;
    conceal_state_init(&cs, width, height);
    int64_t concealed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < cols * rows; ++i) {
            mb_info& mb = mbs[static_cast<size_t>(i)];
            mb = mb_info{};
            mb.mv_l0 = &vectors[static_cast<size_t>(32 * i)];
            mb.mv_l1 = mb.mv_l0 + 16;
            mb.pos_x = static_cast<int16_t>(16 * (i % cols));
            mb.pos_y = static_cast<int16_t>(16 * (i / cols));
            for (int b = 0; b < 16; ++b) mb.mv_l0[b] = mv_pack(9, -5);
            mb.slice_num = lost_in(scenario, i % cols, i / cols) ? -1 : 0;
            if (mb.slice_num < 0) ++concealed;
        }
        const codec_picture* source = first ? nullptr : &last.pic;
        for (codec_picture*& e : cs.good_map) e = const_cast<codec_picture*>(source);
        state.ResumeTiming();
        switch (scenario) {
            case kCheckerboardFirst:
            case kCheckerboardP:
                conceal_dispersed(&cs, &pic.pic, mbs.data(), source, false, 28);
                break;
            case kWholeP:
            case kPAlternateRows:
                conceal_p_picture(&cs, &pic.pic, mbs.data(), source, 28);
                break;
            default:
                conceal_picture_from_history(&cs, &pic.pic, mbs.data(), source, 28);
        }
        benchmark::DoNotOptimize(pic.planes.data());
    }
    state.counters["mbs"] =
        static_cast<double>(concealed) / static_cast<double>(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        Scenario scenario;
    } scenarios[] = {
        {"whole_first_picture", kWholeFirst}, {"checkerboard_first", kCheckerboardFirst},
        {"checkerboard_p", kCheckerboardP},   {"checkerboard_copying", kCheckerboardCopying},
        {"whole_p_picture", kWholeP},         {"p_alternate_rows", kPAlternateRows},
    };
    for (const auto& s : scenarios) {
        benchmark::RegisterBenchmark(s.name, BM_Conceal, s.scenario)
            ->Args({640, 480})
            ->Args({1280, 720})
            ->ArgNames({"width", "height"})
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
