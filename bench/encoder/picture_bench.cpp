// The whole encoder on ffmpeg's moving test pattern with the media pipeline's
// settings:
//  - BM_Picture: time per picture inside orvh_enc_get_slice at 640x480 and
//    1280x720 (fps, p50 and p99 in ms as counters);
//  - BM_VersusX264: CPU time of one thread and BD-rate (PSNR-Y, four rates)
//    against x264 --profile baseline --preset veryfast --tune zerolatency
//    --threads 1 on the same pictures in the same run: the call settings at
//    640x480 and 1280x720, and at 640x480 with our error resilience off (x264
//    refreshes nothing) and with every partition shape and Intra 4x4 (error
//    resilience off). Speed counter: x264 CPU time over ours (above 1 means
//    faster than x264; goal 1.0, floor 0.8 for the call settings);
//    bd_rate_pct: our extra rate at equal PSNR-Y; load1: the machine's load;
//  - BM_CallVersusX264: the call settings (and the same without error
//    resilience) against the same x264 at 1280x720 on a camera pan over a
//    natural-looking picture, on the test pattern with noise and on the
//    still picture: PSNR-Y at four rates and BD-rate;
//  - BM_HighVersusX264: the High profile row against x264 --profile high
//    --preset veryfast --tune zerolatency --threads 1 at 640x480, our error
//    resilience off, on three sources (ffmpeg's test pattern, a fractal zoom,
//    a noisy pan over a detailed picture): speed and BD-rate as above
//    (floor +25 %, goal +10 % at half x264's speed or better);
//  - BM_RdVersusX264: the rate-distortion decision's rows (levels 0, 1, 2)
//    against x264 --preset medium on the same three sources;
//  - BM_BVersusX264: B pictures (three between references) against x264
//    --preset medium --bframes 3 on the same three sources, with and without
//    the rate-distortion decision of B pictures;
//  - BM_HighRdVersusX264: the high-compression settings (High profile, CABAC,
//    the 8x8 transform with Intra 8x8, RD level 2, three B pictures, three
//    references) against x264 --preset medium --bframes 3 on the same three
//    sources.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/high_compression_test_settings.h"
#include "video_codec/encoder/media_settings.h"

using namespace vcodec;

namespace {

constexpr int kFps = 15;

// `pictures` pictures of w x h from an ffmpeg input and filter description
// (empty: the moving test pattern).
std::vector<uint8_t> source(int w, int h, int pictures, const std::string& input = "") {
    std::vector<uint8_t> all(size_t(w) * h * 3 / 2 * pictures);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string cmd = "ffmpeg -nostdin -loglevel error -f lavfi -i " +
                            (input.empty() ? "testsrc2=size=" + size + ":rate=15" : input) +
                            " -frames:v " + std::to_string(pictures) +
                            " -pix_fmt yuv420p -f rawvideo -";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f || std::fread(all.data(), 1, all.size(), f) != all.size()) all.clear();
    if (f) pclose(f);
    return all;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct run_result {
    int64_t bytes = 0;
    double cpu = 0;
    double psnr_y = 0;
    std::vector<double> picture_ms;
};

run_result run_ours(orvh_enc_params p, const std::vector<uint8_t>& src, int w, int h) {
    run_result r;
    p.calc_snr = 1;
    codec_context* enc = nullptr;
    if (orvh_enc_open(&enc, &p) < 0) return r;
    const size_t frame = size_t(w) * h * 3 / 2;
    for (size_t off = 0; off + frame <= src.size(); off += frame) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        if (!pic) break;
        std::copy(src.begin() + long(off), src.begin() + long(off + frame), pic->y);
        orvh_enc_set_frame(enc, pic, nullptr);
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        orvh_coded_slice s{};
        while (orvh_enc_get_slice(enc, &s) == 0) r.bytes += s.length + 4;
        r.picture_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        r.cpu += cpu_seconds() - c0;
    }
    // Pictures still held for reordering.
    const double c0 = cpu_seconds();
    orvh_enc_set_frame(enc, nullptr, nullptr);
    orvh_coded_slice s{};
    while (orvh_enc_get_slice(enc, &s) == 0) r.bytes += s.length + 4;
    r.cpu += cpu_seconds() - c0;
    double psnr[3] = {};
    orvh_enc_get_psnr_average(enc, psnr);
    r.psnr_y = psnr[0];
    orvh_enc_close(enc);
    return r;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void BM_Picture(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const std::vector<uint8_t> src = source(w, h, 60);
    if (src.empty()) {
        state.SkipWithError("ffmpeg gave no source");
        return;
    }
    std::vector<double> all;
    for (auto _ : state) {
        const run_result r = run_ours(
            enc_media_pipeline_params(w, h, 1000 / kFps, w >= 1280 ? 1500000 : 600000, 300), src, w,
            h);
        all.insert(all.end(), r.picture_ms.begin(), r.picture_ms.end());
    }
    double total = 0;
    for (double ms : all) total += ms;
    state.counters["fps"] = all.empty() ? 0 : 1000.0 * double(all.size()) / total;
    state.counters["p50_ms"] = percentile(all, 0.5);
    state.counters["p99_ms"] = percentile(all, 0.99);
}
BENCHMARK(BM_Picture)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// x264 on the same pictures: bytes, CPU seconds of the child, PSNR-Y.
run_result run_x264(const std::vector<uint8_t>& src, int w, int h, int kbps,
                    const char* profile = "baseline", const char* preset = "veryfast",
                    const char* tuning = "--tune zerolatency") {
    run_result r;
    const std::string dir = "/tmp";
    const std::string in = dir + "/bench-x264-in-" + std::to_string(getpid()) + ".yuv";
    const std::string out = dir + "/bench-x264-out-" + std::to_string(getpid()) + ".264";
    const std::string log = dir + "/bench-x264-log-" + std::to_string(getpid()) + ".txt";
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(src.data(), 1, src.size(), f);
        std::fclose(f);
    }
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const std::string cmd = std::string("x264 --profile ") + profile + " --preset " + preset + " " +
                            tuning + " --threads 1 --psnr --bitrate " + std::to_string(kbps) +
                            " --fps " + std::to_string(kFps) + " --input-res " + std::to_string(w) +
                            "x" + std::to_string(h) + " -o " + out + " " + in + " 2>" + log;
    const int rc = std::system(cmd.c_str());
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    r.cpu =
        secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
    if (rc == 0) {
        if (FILE* f = std::fopen(out.c_str(), "rb")) {
            std::fseek(f, 0, SEEK_END);
            r.bytes = std::ftell(f);
            std::fclose(f);
        }
        // "PSNR Mean Y:41.234 ..." in the summary.
        if (FILE* f = std::fopen(log.c_str(), "r")) {
            char line[1024];
            while (std::fgets(line, sizeof line, f))
                if (const char* p = std::strstr(line, "PSNR Mean Y:")) r.psnr_y = std::atof(p + 12);
            std::fclose(f);
        }
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(log.c_str());
    return r;
}

// Bjontegaard delta rate: the mean log-rate difference over the shared PSNR
// range of cubic fits (four points each), as a percentage.
double bd_rate(const std::vector<double>& rate_a, const std::vector<double>& psnr_a,
               const std::vector<double>& rate_b, const std::vector<double>& psnr_b) {
    auto fit = [](const std::vector<double>& x, const std::vector<double>& y) {
        // Exact cubic through four points: solve the Vandermonde system.
        double m[4][5];
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) m[i][j] = std::pow(x[size_t(i)], j);
            m[i][4] = y[size_t(i)];
        }
        for (int c = 0; c < 4; ++c) {
            int p = c;
            for (int r = c + 1; r < 4; ++r)
                if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
            for (int k = 0; k < 5; ++k) std::swap(m[c][k], m[p][k]);
            for (int r = 0; r < 4; ++r) {
                if (r == c) continue;
                const double f = m[r][c] / m[c][c];
                for (int k = 0; k < 5; ++k) m[r][k] -= f * m[c][k];
            }
        }
        std::vector<double> coef(4);
        for (int i = 0; i < 4; ++i) coef[size_t(i)] = m[i][4] / m[i][i];
        return coef;
    };
    auto integral = [](const std::vector<double>& c, double lo, double hi) {
        auto prim = [&](double x) {
            return c[0] * x + c[1] * x * x / 2 + c[2] * x * x * x / 3 + c[3] * x * x * x * x / 4;
        };
        return prim(hi) - prim(lo);
    };
    std::vector<double> la, lb;
    for (double r : rate_a) la.push_back(std::log(r));
    for (double r : rate_b) lb.push_back(std::log(r));
    const std::vector<double> ca = fit(psnr_a, la), cb = fit(psnr_b, lb);
    const double lo = std::max(*std::min_element(psnr_a.begin(), psnr_a.end()),
                               *std::min_element(psnr_b.begin(), psnr_b.end()));
    const double hi = std::min(*std::max_element(psnr_a.begin(), psnr_a.end()),
                               *std::max_element(psnr_b.begin(), psnr_b.end()));
    if (hi <= lo) return NAN;
    const double diff = (integral(cb, lo, hi) - integral(ca, lo, hi)) / (hi - lo);
    return (std::exp(diff) - 1) * 100;
}

// The one-minute load average, to quote beside the figures.
double load_average() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

// range(0): 0 error resilience off, 1 the call settings, 2 error resilience
// off with every partition shape and Intra 4x4 (what the encoder can do);
// range(1): picture height, 480 (640x480) or 720 (1280x720).
void BM_VersusX264(benchmark::State& state) {
    const int h = int(state.range(1)), w = h == 720 ? 1280 : 640, pictures = 150;
    const int variant = int(state.range(0));
    const std::vector<uint8_t> src = source(w, h, pictures);
    if (src.empty()) {
        state.SkipWithError("ffmpeg gave no source");
        return;
    }
    state.counters["load1"] = load_average();
    const int scale = h == 720 ? 2 : 1;
    const int rates[4] = {300 * scale, 600 * scale, 1200 * scale, 2400 * scale};
    for (auto _ : state) {
        std::vector<double> our_rate, our_psnr, x_rate, x_psnr;
        double our_cpu = 0, x_cpu = 0;
        for (int kbps : rates) {
            orvh_enc_params p = enc_media_pipeline_params(w, h, 1000 / kFps, kbps * 1000, 300);
            if (variant != 1) p.error_resilience_enable = 0;
            if (variant == 2) {
                p.me_subdiv = 0x7F;
                p.high_compression_mode |= 0x20;
            }
            const run_result ours = run_ours(p, src, w, h);
            const run_result x = run_x264(src, w, h, kbps);
            our_rate.push_back(double(ours.bytes) * 8 * kFps / pictures / 1000);
            our_psnr.push_back(ours.psnr_y);
            x_rate.push_back(double(x.bytes) * 8 * kFps / pictures / 1000);
            x_psnr.push_back(x.psnr_y);
            our_cpu += ours.cpu;
            x_cpu += x.cpu;
        }
        state.counters["speed_vs_x264"] = our_cpu > 0 ? x_cpu / our_cpu : 0;
        state.counters["bd_rate_pct"] = bd_rate(x_rate, x_psnr, our_rate, our_psnr);
        for (int i = 0; i < 4; ++i) {
            state.counters["ours_kbps_" + std::to_string(rates[i])] = our_rate[size_t(i)];
            state.counters["ours_psnr_" + std::to_string(rates[i])] = our_psnr[size_t(i)];
            state.counters["x264_psnr_" + std::to_string(rates[i])] = x_psnr[size_t(i)];
        }
    }
}
BENCHMARK(BM_VersusX264)
    ->ArgNames({"variant", "height"})
    ->Args({1, 480})
    ->Args({1, 720})
    ->Args({0, 480})
    ->Args({2, 480})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// A natural-looking still picture of 2560x1440: colour noise of four
// octaves, each blurred up from a coarser grid and weighted like the
// 1/f spectrum of photographs; `tail` filters it into the source.
std::string natural_picture(const std::string& tail) {
    std::string graph;
    const char* const grids[4] = {"10x6", "40x23", "160x90", "640x360"};
    for (int k = 0; k < 4; ++k)
        graph +=
            std::string("color=c=gray:s=") + grids[k] +
            ":r=15,format=yuv444p,noise=c0s=100:c1s=50:c2s=50:all_seed=" + std::to_string(k + 1) +
            ",trim=end_frame=1,scale=2560x1440:flags=bicubic[o" + std::to_string(k) + "];";
    graph +=
        "[o0][o1]blend=all_expr='A*0.6+B*0.4'[c0];[o2][o3]blend=all_expr='A*0.6+B*0.4'[c1];"
        "[c0][c1]blend=all_expr='A*0.7+B*0.3',eq=contrast=2.5:saturation=1.5,"
        "loop=loop=-1:size=1," +
        tail + ",format=yuv420p[out0]";
    return "\"" + graph + "\"";
}

// The call rows' sources at 1280x720, 15 pictures a second: a camera pan over
// the natural picture (96 and 40 samples a second) with camera noise; ffmpeg's
// moving test pattern with noise; the natural picture held still with noise.
std::string call_source(int index) {
    if (index == 0) return natural_picture("crop=1280:720:x='t*96':y='t*40',noise=alls=3:allf=t");
    if (index == 1) return "\"testsrc2=size=1280x720:rate=15,noise=alls=6:allf=t\"";
    return natural_picture("crop=1280:720:x=600:y=300,noise=alls=3:allf=t");
}

// The three sources of the High profile row, 640x480 at 15 pictures a second.
const char* const kHighSources[3] = {
    "testsrc2=size=640x480:rate=15",
    "mandelbrot=size=640x480:rate=15",
    "\"mandelbrot=size=1280x960:rate=15:start_scale=3:end_scale=3:start_x=-0.75:start_y=0.1\""
    " -vf \"crop=640:480:x='mod(t*48,640)':y='mod(t*20,480)',noise=alls=3:allf=t\"",
};

// One row against x264 (`profile`, `preset`, `x264_tuning`): four rates of
// an ffmpeg input at w x h, BD-rate and speed; `configure` adds the row's own
// settings to the media pipeline's.
void rows_versus_x264(benchmark::State& state, int w, int h, const std::string& input,
                      const int (&rates)[4], const char* profile, const char* preset,
                      const char* x264_tuning,
                      const std::function<void(orvh_enc_params&)>& configure) {
    const int pictures = 150;
    const std::vector<uint8_t> src = source(w, h, pictures, input);
    if (src.empty()) {
        state.SkipWithError("ffmpeg gave no source");
        return;
    }
    state.counters["load1"] = load_average();
    for (auto _ : state) {
        std::vector<double> our_rate, our_psnr, x_rate, x_psnr;
        double our_cpu = 0, x_cpu = 0;
        for (int kbps : rates) {
            orvh_enc_params p = enc_media_pipeline_params(w, h, 1000 / kFps, kbps * 1000, 300);
            configure(p);
            const run_result ours = run_ours(p, src, w, h);
            const run_result x = run_x264(src, w, h, kbps, profile, preset, x264_tuning);
            our_rate.push_back(double(ours.bytes) * 8 * kFps / pictures / 1000);
            our_psnr.push_back(ours.psnr_y);
            x_rate.push_back(double(x.bytes) * 8 * kFps / pictures / 1000);
            x_psnr.push_back(x.psnr_y);
            our_cpu += ours.cpu;
            x_cpu += x.cpu;
        }
        state.counters["speed_vs_x264"] = our_cpu > 0 ? x_cpu / our_cpu : 0;
        state.counters["bd_rate_pct"] = bd_rate(x_rate, x_psnr, our_rate, our_psnr);
        for (int i = 0; i < 4; ++i) {
            state.counters["ours_kbps_" + std::to_string(rates[i])] = our_rate[size_t(i)];
            state.counters["ours_psnr_" + std::to_string(rates[i])] = our_psnr[size_t(i)];
            state.counters["x264_kbps_" + std::to_string(rates[i])] = x_rate[size_t(i)];
            state.counters["x264_psnr_" + std::to_string(rates[i])] = x_psnr[size_t(i)];
        }
    }
}

// One High-profile row against x264 at `preset` on a source of kHighSources.
void high_row_versus_x264(benchmark::State& state, int source_index, const char* preset,
                          const std::function<void(orvh_enc_params&)>& configure,
                          const char* x264_tuning = "--tune zerolatency") {
    const int rates[4] = {300, 600, 1200, 2400};
    rows_versus_x264(state, 640, 480, kHighSources[source_index], rates, "high", preset,
                     x264_tuning, [&](orvh_enc_params& p) {
                         p.error_resilience_enable = 0;
                         p.profile_idc = 100;
                         p.sym_mode = 1;
                         p.frext_transform8x8 = 1;
                         p.high_compression_mode |= 0x20;
                         configure(p);
                     });
}

// The call settings against x264 --profile baseline --preset veryfast --tune
// zerolatency at 1280x720 on the sources of call_source (range(0)); range(1)
// 1 the call settings, 0 the same with error resilience off (x264 refreshes
// nothing), 2 the call settings against x264 refreshing every macroblock
// within the same 10 pictures (--intra-refresh --keyint 10). Goal for the
// call settings: BD-rate within +15 % on the pan and no worse than the row
// without refresh on the still picture.
void BM_CallVersusX264(benchmark::State& state) {
    const int rates[4] = {600, 1200, 2400, 4800};
    const bool equal_duty = state.range(1) == 2;
    rows_versus_x264(
        state, 1280, 720, call_source(int(state.range(0))), rates, "baseline", "veryfast",
        equal_duty ? "--tune zerolatency --intra-refresh --keyint 10" : "--tune zerolatency",
        [&](orvh_enc_params& p) {
            if (state.range(1) == 0) p.error_resilience_enable = 0;
        });
}
BENCHMARK(BM_CallVersusX264)
    ->ArgNames({"source", "refresh"})
    ->ArgsProduct({{0, 1, 2}, {1, 0, 2}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// range(0): the source (0 test pattern, 1 fractal zoom, 2 noisy pan);
// range(1): 0 the default partition shapes, 1 every shape.
void BM_HighVersusX264(benchmark::State& state) {
    const bool every_shape = state.range(1) == 1;
    high_row_versus_x264(state, int(state.range(0)), "veryfast", [&](orvh_enc_params& p) {
        if (every_shape) p.me_subdiv = 0x7F;
    });
}
BENCHMARK(BM_HighVersusX264)
    ->ArgNames({"source", "shapes"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The rate-distortion rows against x264 --preset medium (same High profile
// settings otherwise), every partition shape: range(0) the source as above,
// range(1) the RD level of I and P pictures (0: the searching decision, the
// row to compare with), range(2) the reference count (x264 medium searches
// 3; the rows with 1 show what the decision does alone). Floor +20 %, goal
// +5 %.
void BM_RdVersusX264(benchmark::State& state) {
    const int32_t level = int32_t(state.range(1));
    const int32_t refs = int32_t(state.range(2));
    high_row_versus_x264(state, int(state.range(0)), "medium", [&](orvh_enc_params& p) {
        p.me_subdiv = 0x7F;
        p.rd_enable_i = p.rd_enable_p = level;
        p.me_max_refs = refs;
    });
}
BENCHMARK(BM_RdVersusX264)
    ->ArgNames({"source", "rd", "refs"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}, {1, 3}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The B-picture rows against x264 --preset medium --bframes 3 (no latency
// tuning, so x264 codes B pictures too), every partition shape, RD level 2 for
// I and P pictures: range(0) the source as above, range(1) the B pictures
// between references (0: the row to compare with), range(2) the reference
// count (x264 medium keeps 3; a B slice then searches 2 in list 0 and 1 in
// list 1), range(3) the RD level of B pictures (0: the searching decision; 2,
// as x264 medium decides its B macroblocks by trial coding too; 3, which runs
// without the 8x8 transform), range(4) the 8x8 transform. Direct prediction
// is spatial, as x264's by default. Floor +20 %, goal +5 %.
void BM_BVersusX264(benchmark::State& state) {
    const int32_t bframes = int32_t(state.range(1));
    const int32_t refs = int32_t(state.range(2));
    const int32_t rd_b = int32_t(state.range(3));
    const int32_t t8 = int32_t(state.range(4));
    high_row_versus_x264(
        state, int(state.range(0)), "medium",
        [&](orvh_enc_params& p) {
            p.me_subdiv = 0x7F;
            p.rd_enable_i = p.rd_enable_p = 2;
            p.rd_enable_b = rd_b;
            p.gop_bframes = bframes;
            p.me_max_refs = refs;
            p.frext_transform8x8 = t8;
            p.direct_mode = 1;
        },
        "--bframes 3");
}
// The B rows with each RD level of B pictures, beside the row without them.
void b_rows(benchmark::internal::Benchmark* b) {
    for (int64_t source : {0, 1, 2})
        for (int64_t refs : {1, 3}) {
            b->Args({source, 0, refs, 0, 1});
            for (int64_t rd_b : {0, 2}) b->Args({source, 3, refs, rd_b, 1});
        }
    // Level 3 beside level 2, both without the 8x8 transform.
    for (int64_t source : {0, 1, 2})
        for (int64_t rd_b : {2, 3}) b->Args({source, 3, 1, rd_b, 0});
}
BENCHMARK(BM_BVersusX264)
    ->ArgNames({"source", "bframes", "refs", "rd_b", "t8"})
    ->Apply(b_rows)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The high-compression settings against x264 --preset medium --bframes 3:
// range(0) the source as above.
void BM_HighRdVersusX264(benchmark::State& state) {
    high_row_versus_x264(state, int(state.range(0)), "medium", high_compression, "--bframes 3");
}
BENCHMARK(BM_HighRdVersusX264)
    ->ArgNames({"source"})
    ->DenseRange(0, 2)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
