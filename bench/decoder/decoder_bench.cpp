// Single-threaded decoding speed of Baseline call streams at 640x480
// (800 kbit/s) and 1280x720 (2 Mbit/s), of a High profile CABAC stream at
// 1280x720 (2.5 Mbit/s, x264 veryfast without B pictures) and of a 1280x720
// High profile stream with B pictures (x264 veryfast defaults, 2.5 Mbit/s), of
// a 1920x1080 interlaced stream (MBAFF frames of woven fields, top field
// first, x264 veryfast with B pictures, 8 Mbit/s) and of its progressive twin
// (5 Mbit/s), in frames per second, next to `ffmpeg -threads 1` decoding the
// same stream in the same run, and their ratio. The streams are made with
// ffmpeg (testsrc2) and the x264 CLI as a peer would send them, once, and kept
// in the build folder (bench/decoder/streams); ours is decoded in-process
// without output (open, decode, close), ffmpeg's figure is its own -benchmark time, which leaves
// out its process start and stream probing.
//
// The machine is shared, so the closing ratios compare processor time, not
// wall time, over several rounds in which the two decoders run in turn: the
// best of each, and the median of the rounds' own ratios (a busy spell slows
// both runs of a round alike). Where perf can count
// instructions and cycles (not in most virtual machines), those are printed
// too: they hardly depend on the load at all.
//
// Last, the worker threads: wall and processor time at 0, 1, 2 and 4 workers
// of ours (settings worker_count) beside `ffmpeg -threads N` on the 720p,
// 1080p and interlaced streams, median of a few alternating rounds, with the
// machine's processor count and load average; also the processor time of the
// caller's thread (which parses), which bounds the speed workers can give.
// DECODER_BENCH_ROUNDS sets the rounds of both comparisons.
//
// DECODER_BENCH_STREAMS (stream indices, e.g. "2,3") limits the closing
// comparison to those streams; --benchmark_filter limits the table above it;
// DECODER_BENCH_WORKERS=0 leaves out the worker table; DECODER_BENCH_THREAD_STREAMS
// (indices into its streams, e.g. "67") limits it to those.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

#include "video_codec/decoder/decoder.h"

using namespace vcodec;

namespace {

constexpr int kFrames = 150;

struct Stream {
    std::string path;
    std::vector<uint8_t> bytes;
};

// The streams are made once and kept in the build folder: making the 1080p
// ones costs more than decoding them.
const std::string& cache_dir() {
    static const std::string dir = [] {
        const std::string d = DECODER_BENCH_CACHE;
        return std::system(("mkdir -p " + d).c_str()) == 0 ? d : std::string("/tmp");
    }();
    return dir;
}

// A file name from the recipe: the same recipe finds its stream again.
std::string cache_name(const std::string& recipe) {
    std::string name;
    for (char c : recipe) name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    return name;
}

// The streams compared, by the index the benchmarks take.
struct StreamRecipe {
    int width, height;
    const char* x264_options;
    const char* name;
    const char* source_filter = nullptr;  // after the test source, e.g. weaving fields
};
constexpr StreamRecipe kStreams[] = {
    {640, 480, "--profile baseline --preset veryfast --tune zerolatency --bitrate 800",
     "640x480 800 kbit/s"},
    {1280, 720, "--profile baseline --preset veryfast --tune zerolatency --bitrate 2000",
     "1280x720 2 Mbit/s"},
    {1280, 720, "--profile high --preset veryfast --bframes 0 --weightp 0 --bitrate 2500",
     "1280x720 High CABAC 2.5 Mbit/s"},
    {1280, 720, "--preset veryfast --bitrate 2500",
     "1280x720 High CABAC with B pictures 2.5 Mbit/s"},
    {1920, 1080, "--preset veryfast --tff --bitrate 8000",
     "1920x1080 interlaced (MBAFF) High CABAC with B pictures 8 Mbit/s", "interlace=scan=tff"},
    {1920, 1080, "--preset veryfast --bitrate 5000",
     "1920x1080 High CABAC with B pictures 5 Mbit/s"},
};
constexpr int kNumStreams = sizeof kStreams / sizeof kStreams[0];

// The streams of the worker table: those above at 720p and their 1080p twins.
constexpr StreamRecipe kThreadStreams[] = {
    kStreams[1],
    kStreams[2],
    kStreams[3],
    {1920, 1080, "--profile baseline --preset veryfast --tune zerolatency --bitrate 4000",
     "1920x1080 4 Mbit/s"},
    {1920, 1080, "--profile high --preset veryfast --bframes 0 --weightp 0 --bitrate 5000",
     "1920x1080 High CABAC 5 Mbit/s"},
    {1920, 1080, "--preset veryfast --bitrate 5000 --no-cabac",
     "1920x1080 High with B pictures 5 Mbit/s (CAVLC)"},
    kStreams[5],
    {1920, 1080, "--preset veryfast --bitrate 5000 --slices 4",
     "1920x1080 High CABAC with B pictures, 4 slices a picture, 5 Mbit/s"},
    kStreams[4],
};
constexpr int kNumThreadStreams = sizeof kThreadStreams / sizeof kThreadStreams[0];

const Stream& stream(const StreamRecipe& recipe) {
    static std::map<std::string, Stream> streams;
    Stream& s = streams[recipe.name];
    if (!s.bytes.empty()) return s;
    const std::string base =
        cache_dir() + "/" +
        cache_name(std::to_string(recipe.width) + "x" + std::to_string(recipe.height) + " " +
                   recipe.x264_options + " " +
                   (recipe.source_filter != nullptr ? recipe.source_filter : ""));
    s.path = base + ".264";
    const std::string cmd =
        "test -s " + s.path +
        " || { ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
        std::to_string(recipe.width) + "x" + std::to_string(recipe.height) + ":rate=30" +
        (recipe.source_filter != nullptr ? std::string(",") + recipe.source_filter : "") +
        " -frames:v " + std::to_string(kFrames) + " -pix_fmt yuv420p " + base +
        ".y4m && x264 --quiet " + recipe.x264_options + " -o " + s.path + ".part " + base +
        ".y4m 2>/dev/null && mv " + s.path + ".part " + s.path + "; rm -f " + base + ".y4m; }";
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
int decode_all(const std::vector<uint8_t>& bytes, int workers = 0) {
    codec_context* dec = nullptr;
    if (workers > 0) {
        orvh_dec_settings settings{};
        settings.worker_count = workers;
        if (orvh_dec_open(&dec, &settings) != 0) dec = nullptr;
    } else {
        dec = orvh_dec_open_default();
    }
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

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Processor time of the calling thread: the parsing stage of the threaded
// decoder, which bounds its speed whatever the workers do.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

// One run of a command with its standard error (and output) captured, and
// the child's resource use.
struct ChildRun {
    bool ok = false;
    std::string text;
    rusage usage{};
};

ChildRun run_child(const std::vector<std::string>& args) {
    ChildRun run;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return run;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
        run.text.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    if (wait4(pid, &status, 0, &run.usage) != pid) return run;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::vector<std::string> ffmpeg_args(const std::string& path, bool first_frame_only,
                                     int threads = 1) {
    std::vector<std::string> args = {"ffmpeg",     "-nostdin", "-hide_banner",
                                     "-benchmark", "-threads", std::to_string(threads),
                                     "-i",         path};
    if (first_frame_only) args.insert(args.end(), {"-frames:v", "1"});
    args.insert(args.end(), {"-f", "null", "-"});
    return args;
}

// ffmpeg's decoding time from its "-benchmark" line (rtime: wall time,
// utime + stime: processor time, both without process start and probing).
struct FfmpegTimes {
    double wall = -1, cpu = -1;
    double process_cpu = -1;  // the child's whole rusage, start-up included
};

FfmpegTimes ffmpeg_times(const std::string& path, int threads = 1) {
    FfmpegTimes t;
    const ChildRun run = run_child(ffmpeg_args(path, false, threads));
    if (!run.ok) return t;
    const char* text = run.text.c_str();
    const char* r = std::strstr(text, "rtime=");
    const char* u = std::strstr(text, "utime=");
    const char* k = std::strstr(text, "stime=");
    if (r == nullptr || u == nullptr || k == nullptr) return t;
    t.wall = std::atof(r + 6);
    t.cpu = std::atof(u + 6) + std::atof(k + 6);
    t.process_cpu = seconds_of(run.usage.ru_utime) + seconds_of(run.usage.ru_stime);
    return t;
}

// Instructions and cycles of user space, counted by the processor.
struct Counts {
    double instructions = -1, cycles = -1;
};

// Counters of this process around one piece of work, through perf_event_open.
class ProcessCounters {
  public:
    ProcessCounters() {
        fds_[0] = open_counter(PERF_COUNT_HW_INSTRUCTIONS, -1);
        if (fds_[0] >= 0) fds_[1] = open_counter(PERF_COUNT_HW_CPU_CYCLES, fds_[0]);
    }
    ~ProcessCounters() {
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    ProcessCounters(const ProcessCounters&) = delete;
    ProcessCounters& operator=(const ProcessCounters&) = delete;
    bool usable() const { return fds_[0] >= 0 && fds_[1] >= 0; }
    void start() {
        ioctl(fds_[0], PERF_EVENT_IOC_RESET, PERF_IOC_FLAG_GROUP);
        ioctl(fds_[0], PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP);
    }
    Counts stop() {
        ioctl(fds_[0], PERF_EVENT_IOC_DISABLE, PERF_IOC_FLAG_GROUP);
        Counts c;
        uint64_t v = 0;
        if (read(fds_[0], &v, sizeof v) == sizeof v) c.instructions = static_cast<double>(v);
        if (read(fds_[1], &v, sizeof v) == sizeof v) c.cycles = static_cast<double>(v);
        return c;
    }

  private:
    static int open_counter(uint64_t config, int group) {
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = config;
        attr.disabled = group < 0 ? 1 : 0;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        return static_cast<int>(
            syscall(SYS_perf_event_open, &attr, 0, -1, group, PERF_FLAG_FD_CLOEXEC));
    }
    int fds_[2] = {-1, -1};
};

// Decodes only the first picture: what a run costs besides the pictures
// after it (opening, the first parameter sets, closing).
int decode_first(const std::vector<uint8_t>& bytes) {
    codec_context* dec = orvh_dec_open_default();
    if (dec == nullptr) return 0;
    orvh_dec_feed(dec, bytes.data(), static_cast<int32_t>(bytes.size()), ORVH_FEED_ANNEXB_END);
    orvh_picture pic{};
    int frames = 0;
    for (int calls = 0; calls < 1000 && frames == 0; ++calls) {
        const int r = orvh_dec_decode_frame(dec, &pic);
        if (r > 0) ++frames;
        if (r == 0) break;
    }
    orvh_dec_close(dec);
    return frames;
}

// `perf stat` counts of ffmpeg's whole process, user space only.
Counts ffmpeg_counts(const std::string& path, bool first_frame_only) {
    std::vector<std::string> args = {"perf", "stat", "-x", ",", "-e", "instructions:u,cycles:u",
                                     "--"};
    const std::vector<std::string> ff = ffmpeg_args(path, first_frame_only);
    args.insert(args.end(), ff.begin(), ff.end());
    const ChildRun run = run_child(args);
    Counts c;
    if (!run.ok) return c;
    // CSV lines: value,unit,event,...; "<not supported>" or "<not counted>"
    // where there is no counter.
    size_t at = 0;
    while (at < run.text.size()) {
        size_t eol = run.text.find('\n', at);
        if (eol == std::string::npos) eol = run.text.size();
        const std::string line = run.text.substr(at, eol - at);
        at = eol + 1;
        if (line.empty() || line[0] < '0' || line[0] > '9') continue;
        const double value = std::atof(line.c_str());
        if (line.find(",instructions") != std::string::npos) c.instructions = value;
        if (line.find(",cycles") != std::string::npos) c.cycles = value;
    }
    return c;
}

// Instructions and cycles per picture of both decoders for the pictures
// after the first (a run minus a run that stops after the first picture,
// which takes out ffmpeg's start-up and probing), or why there are none.
struct PerPicture {
    Counts ours, ffmpeg;
    std::string missing;
};

PerPicture count_per_picture(const Stream& s) {
    PerPicture r;
    ProcessCounters counters;
    if (!counters.usable()) {
        r.missing = "no hardware counters for this process";
        return r;
    }
    if (std::system("perf --version >/dev/null 2>&1") != 0) {
        r.missing = "no perf for ffmpeg's counts";
        return r;
    }
    counters.start();
    const int frames = decode_all(s.bytes);
    const Counts all = counters.stop();
    counters.start();
    decode_first(s.bytes);
    const Counts first = counters.stop();
    const Counts ff_all = ffmpeg_counts(s.path, false);
    const Counts ff_first = ffmpeg_counts(s.path, true);
    if (frames != kFrames || all.instructions < 0 || first.instructions < 0 ||
        ff_all.instructions < 0 || ff_first.instructions < 0) {
        r.missing = "perf could not count ffmpeg's instructions";
        return r;
    }
    const double pictures = kFrames - 1;
    r.ours.instructions = (all.instructions - first.instructions) / pictures;
    r.ffmpeg.instructions = (ff_all.instructions - ff_first.instructions) / pictures;
    if (all.cycles >= 0 && first.cycles >= 0 && ff_all.cycles >= 0 && ff_first.cycles >= 0) {
        r.ours.cycles = (all.cycles - first.cycles) / pictures;
        r.ffmpeg.cycles = (ff_all.cycles - ff_first.cycles) / pictures;
    }
    return r;
}

void BM_VembaDecode(benchmark::State& state) {
    const Stream& s = stream(kStreams[state.range(0)]);
    if (s.bytes.empty()) {
        state.SkipWithError("stream generation failed (ffmpeg, x264)");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) frames += decode_all(s.bytes);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_FfmpegThreads1(benchmark::State& state) {
    const Stream& s = stream(kStreams[state.range(0)]);
    if (s.bytes.empty()) {
        state.SkipWithError("stream generation failed (ffmpeg, x264)");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        const FfmpegTimes t = ffmpeg_times(s.path);
        if (t.wall <= 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(t.wall);
        frames += kFrames;
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_VembaDecode)
    ->DenseRange(0, kNumStreams - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FfmpegThreads1)
    ->DenseRange(0, kNumStreams - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 != 0 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}

// Rounds of the comparisons, DECODER_BENCH_ROUNDS or the given default.
int rounds_or(int fallback) {
    const char* r = std::getenv("DECODER_BENCH_ROUNDS");
    const int n = r != nullptr ? std::atoi(r) : 0;
    return n > 0 ? n : fallback;
}

// Best frames per second of each decoder over the rounds, by wall and by
// processor time.
struct Speeds {
    double ours = 0, ffmpeg = 0;
    double ours_cpu = 0, ffmpeg_cpu = 0;
    double ffmpeg_process_cpu = 0;  // with its start-up and probing
    // The median over the rounds of each round's ratio by processor time:
    // the two runs of a round meet much the same machine, so this moves
    // least with the load.
    double paired_ratio = 0;
};

void keep_best(double* best, double frames, double seconds) {
    if (seconds > 0 && frames / seconds > *best) *best = frames / seconds;
}

// Both decoders in turn, `rounds` times; false when a stream or ffmpeg fails.
bool compare(const Stream& s, int rounds, Speeds* best) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = process_cpu_seconds();
        const int n = decode_all(s.bytes);
        const double cpu = process_cpu_seconds() - cpu_start;
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        if (n != kFrames) return false;
        keep_best(&best->ours, n, wall.count());
        keep_best(&best->ours_cpu, n, cpu);
        const FfmpegTimes t = ffmpeg_times(s.path);
        if (t.wall <= 0) return false;
        keep_best(&best->ffmpeg, kFrames, t.wall);
        keep_best(&best->ffmpeg_cpu, kFrames, t.cpu);
        keep_best(&best->ffmpeg_process_cpu, kFrames, t.process_cpu);
        if (cpu > 0 && t.cpu > 0) ratios.push_back(t.cpu / cpu);
    }
    if (ratios.empty()) return false;
    best->paired_ratio = median(ratios);
    return true;
}

// Wall and processor time per run at 0, 1, 2 and 4 workers, ours (the
// process's processor time, every thread) and ffmpeg's at as many threads
// (one for none), median of alternating rounds: workers that cannot help
// show as processor time above the run without them.
void worker_table(const StreamRecipe& recipe) {
    const Stream& s = stream(recipe);
    if (s.bytes.empty()) {
        std::printf("%s: no stream (ffmpeg, x264)\n", recipe.name);
        return;
    }
    const int rounds = rounds_or(5);
    constexpr int kCounts = 4;
    const int counts[kCounts] = {0, 1, 2, 4};
    std::vector<double> wall[kCounts], cpu[kCounts], caller[kCounts], ff_wall[kCounts],
        ff_cpu[kCounts];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < kCounts; ++k) {
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = process_cpu_seconds();
            const double thread_start = thread_cpu_seconds();
            const int n = decode_all(s.bytes, counts[k]);
            const double thread_cpu = thread_cpu_seconds() - thread_start;
            const double process_cpu = process_cpu_seconds() - cpu_start;
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            if (n == kFrames) {
                wall[k].push_back(elapsed.count());
                cpu[k].push_back(process_cpu);
                caller[k].push_back(thread_cpu);
            }
            const FfmpegTimes t = ffmpeg_times(s.path, std::max(1, counts[k]));
            if (t.wall > 0) {
                ff_wall[k].push_back(t.wall);
                ff_cpu[k].push_back(t.cpu);
            }
        }
    }
    std::printf(
        "%s, workers, median of %d alternating rounds (ms a run; x: against none / one "
        "ffmpeg thread):\n",
        recipe.name, rounds);
    const double wall0 = median(wall[0]), cpu0 = median(cpu[0]);
    const double ff_wall1 = median(ff_wall[0]), ff_cpu1 = median(ff_cpu[0]);
    for (int k = 0; k < kCounts; ++k) {
        const double w = median(wall[k]), c = median(cpu[k]);
        const double fw = median(ff_wall[k]), fc = median(ff_cpu[k]);
        std::printf(
            "  %d: ours wall %.0f (%.2fx) cpu %.0f (%.2fx, caller's thread %.0f);"
            " ffmpeg -threads %d wall %.0f (%.2fx) cpu %.0f (%.2fx)\n",
            counts[k], 1e3 * w, w > 0 ? wall0 / w : 0.0, 1e3 * c, cpu0 > 0 ? c / cpu0 : 0.0,
            1e3 * median(caller[k]), std::max(1, counts[k]), 1e3 * fw, fw > 0 ? ff_wall1 / fw : 0.0,
            1e3 * fc, ff_cpu1 > 0 ? fc / ff_cpu1 : 0.0);
    }
}

void print_machine() {
    double load[3] = {};
    const int got = getloadavg(load, 3);
    std::printf("machine: %ld processors online, load average %.2f %.2f %.2f\n",
                sysconf(_SC_NPROCESSORS_ONLN), got > 0 ? load[0] : -1.0, got > 1 ? load[1] : -1.0,
                got > 2 ? load[2] : -1.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int failures = 0;
    const char* only = std::getenv("DECODER_BENCH_STREAMS");
    for (int i = 0; i < kNumStreams; ++i) {
        if (only != nullptr && std::strchr(only, '0' + i) == nullptr) continue;
        const StreamRecipe& st = kStreams[i];
        const Stream& s = stream(st);
        Speeds v;
        const int rounds = rounds_or(15);
        if (s.bytes.empty() || !compare(s, rounds, &v)) {
            std::printf("%s: no comparison (stream generation, our decoder or ffmpeg failed)\n",
                        st.name);
            ++failures;
            continue;
        }
        std::printf("%s, best of %d alternating rounds:\n", st.name, rounds);
        std::printf(
            "  processor time: ours %.1f fps, ffmpeg -threads 1 %.1f fps, ratio %.2f"
            " (median of the rounds' ratios %.2f)\n",
            v.ours_cpu, v.ffmpeg_cpu, v.ours_cpu / v.ffmpeg_cpu, v.paired_ratio);
        std::printf("  wall time:      ours %.1f fps, ffmpeg -threads 1 %.1f fps, ratio %.2f\n",
                    v.ours, v.ffmpeg, v.ours / v.ffmpeg);
        std::printf("  (ffmpeg's whole process, start-up and probing included: %.1f fps)\n",
                    v.ffmpeg_process_cpu);
        const PerPicture p = count_per_picture(s);
        if (!p.missing.empty()) {
            std::printf("  instructions: not counted (%s)\n", p.missing.c_str());
        } else {
            std::printf("  instructions per picture: ours %.0f, ffmpeg %.0f, ratio %.2f\n",
                        p.ours.instructions, p.ffmpeg.instructions,
                        p.ffmpeg.instructions / p.ours.instructions);
            if (p.ours.cycles > 0 && p.ffmpeg.cycles > 0) {
                std::printf("  cycles per picture: ours %.0f, ffmpeg %.0f, ratio %.2f\n",
                            p.ours.cycles, p.ffmpeg.cycles, p.ffmpeg.cycles / p.ours.cycles);
            }
        }
    }
    print_machine();
    const char* workers = std::getenv("DECODER_BENCH_WORKERS");
    if (workers == nullptr || std::strcmp(workers, "0") != 0) {
        // DECODER_BENCH_THREAD_STREAMS (indices into the worker table's
        // streams, e.g. "67") limits the table to those.
        const char* thread_only = std::getenv("DECODER_BENCH_THREAD_STREAMS");
        for (int i = 0; i < kNumThreadStreams; ++i) {
            if (thread_only != nullptr && std::strchr(thread_only, '0' + i) == nullptr) continue;
            worker_table(kThreadStreams[i]);
        }
        print_machine();
    }
    return failures == 0 ? 0 : 1;
}
