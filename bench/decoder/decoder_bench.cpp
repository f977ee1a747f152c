// Single-threaded decoding speed of Baseline call streams at 640x480
// (800 kbit/s) and 1280x720 (2 Mbit/s), in frames per second, next to
// `ffmpeg -threads 1` decoding the same stream in the same run, and their
// ratio. The streams are made at start-up with ffmpeg (testsrc2) and the x264
// CLI as a call would send them (veryfast, zerolatency); ours is decoded
// in-process without output, ffmpeg's figure is its own -benchmark real time,
// without the process start.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "video_codec/decoder/decoder.h"

namespace {

constexpr int kFrames = 150;

struct Stream {
    std::string path;
    std::vector<uint8_t> bytes;
};

// A private folder for the streams, removed when the program ends.
struct WorkDir {
    std::string path;
    WorkDir() {
        char tmpl[] = "/tmp/decoder_bench.XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (d != nullptr) path = d;
    }
    ~WorkDir() {
        if (!path.empty()) std::system(("rm -rf " + path).c_str());
    }
};

const std::string& work_dir() {
    static WorkDir dir;
    return dir.path;
}

const Stream& stream(int width, int height) {
    static Stream streams[2];
    Stream& s = streams[width > 640 ? 1 : 0];
    if (!s.bytes.empty()) return s;
    const std::string base =
        work_dir() + "/" + std::to_string(width) + "x" + std::to_string(height);
    s.path = base + ".264";
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
        std::to_string(width) + "x" + std::to_string(height) + ":rate=30 -frames:v " +
        std::to_string(kFrames) + " -pix_fmt yuv420p " + base +
        ".y4m && x264 --quiet --profile baseline --preset veryfast --tune zerolatency --bitrate " +
        std::to_string(width > 640 ? 2000 : 800) + " -o " + s.path + " " + base +
        ".y4m 2>/dev/null && rm -f " + base + ".y4m";
    if (std::system(cmd.c_str()) != 0) return s;
    FILE* f = std::fopen(s.path.c_str(), "rb");
    if (f == nullptr) return s;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.bytes.insert(s.bytes.end(), buf, buf + n);
    std::fclose(f);
    return s;
}

// Fed in 64 KiB pieces with the pictures taken after each, as ffmpeg reads
// its input: the stream's NAL buffers are released while it is decoded
// instead of all being held at once.
int decode_all(const std::vector<uint8_t>& bytes) {
    codec_context* dec = orvh_dec_open_default();
    if (dec == nullptr) return 0;
    int frames = 0;
    auto drain = [&] {
        orvh_picture pic{};
        for (int calls = 0; calls < 100000; ++calls) {
            const int r = orvh_dec_decode_frame(dec, &pic);
            if (r > 0) {
                ++frames;
                continue;
            }
            if (r == 0) break;
        }
    };
    constexpr size_t kPiece = 1 << 16;
    for (size_t pos = 0; pos < bytes.size(); pos += kPiece) {
        const size_t n = std::min(kPiece, bytes.size() - pos);
        const bool last = pos + n >= bytes.size();
        orvh_dec_feed(dec, bytes.data() + pos, static_cast<int32_t>(n),
                      last ? ORVH_FEED_ANNEXB_END : ORVH_FEED_ANNEXB);
        drain();
    }
    orvh_dec_set_eos(dec, 1);
    drain();
    orvh_dec_close(dec);
    return frames;
}

// Frames per second of both decoders by stream (0: VGA, 1: 720p), for the
// closing ratio lines: the best run of each, since on a machine shared with
// other work a slow run mostly measures waiting for a core. Processor time is
// compared too.
struct Speeds {
    double ours = 0, ffmpeg = 0;          // by wall time
    double ours_cpu = 0, ffmpeg_cpu = 0;  // by processor time
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
Speeds speeds[2];

void keep_best(double* best, double frames, double seconds) {
    if (seconds > 0 && frames / seconds > *best) *best = frames / seconds;
}

void BM_VembaDecode(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (s.bytes.empty()) {
        state.SkipWithError("stream generation failed (ffmpeg, x264)");
        return;
    }
    Speeds& best = speeds[state.range(0) > 640 ? 1 : 0];
    int64_t frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = thread_cpu_seconds();
        const int n = decode_all(s.bytes);
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        keep_best(&best.ours, n, spent.count());
        keep_best(&best.ours_cpu, n, thread_cpu_seconds() - cpu_start);
        frames += n;
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// ffmpeg's own decoding time ("-benchmark": rtime, without process start);
// *cpu gets its utime + stime.
double ffmpeg_seconds(const std::string& path, double* cpu) {
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i " + path + " -f null - 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char line[512];
    double seconds = -1;
    while (std::fgets(line, sizeof line, p) != nullptr) {
        const char* r = std::strstr(line, "rtime=");
        const char* u = std::strstr(line, "utime=");
        const char* k = std::strstr(line, "stime=");
        if (r != nullptr) seconds = std::atof(r + 6);
        if (u != nullptr && k != nullptr) *cpu = std::atof(u + 6) + std::atof(k + 6);
    }
    if (pclose(p) != 0) return -1;
    return seconds;
}

void BM_FfmpegThreads1(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (s.bytes.empty()) {
        state.SkipWithError("stream generation failed (ffmpeg, x264)");
        return;
    }
    Speeds& best = speeds[state.range(0) > 640 ? 1 : 0];
    int64_t frames = 0;
    for (auto _ : state) {
        double cpu = 0;
        const double seconds = ffmpeg_seconds(s.path, &cpu);
        if (seconds <= 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(seconds);
        keep_best(&best.ffmpeg, kFrames, seconds);
        keep_best(&best.ffmpeg_cpu, kFrames, cpu);
        frames += kFrames;
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_VembaDecode)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FfmpegThreads1)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char* names[2] = {"640x480 800 kbit/s", "1280x720 2 Mbit/s"};
    for (int i = 0; i < 2; ++i) {
        if (speeds[i].ours <= 0 || speeds[i].ffmpeg <= 0) continue;
        const Speeds& v = speeds[i];
        std::printf("%s, best runs: ours %.1f fps, ffmpeg -threads 1 %.1f fps, ratio %.2f", names[i], v.ours,
                    v.ffmpeg, v.ours / v.ffmpeg);
        if (v.ours_cpu > 0 && v.ffmpeg_cpu > 0) {
            std::printf("; by processor time %.1f / %.1f fps, ratio %.2f", v.ours_cpu, v.ffmpeg_cpu,
                        v.ours_cpu / v.ffmpeg_cpu);
        }
        std::printf("\n");
    }
    return 0;
}
