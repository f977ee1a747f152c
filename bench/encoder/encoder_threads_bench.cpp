// Encoding speed on worker threads: our encoder at 1, 2 and 4 workers (the
// open's mt.disable 0, mt.num_threads N) beside `x264 --threads N` on the
// same 1080p pictures in the same run, by wall time, best of a few
// alternating rounds, with the machine's processor count and load average.
//
// Our settings are the call's (media pipeline) with the picture cut into 8
// slices of whole rows and error resilience off, so that each picture has
// runs of slices to code beside each other; the call settings themselves
// (one slice) are one run per picture and are shown too, and so are two B
// pictures between references at constant QP without error resilience, in 8
// slices and in one, with the B pictures coded in slots beside the next
// picture (in 8 slices a slot codes its picture's runs beside each other;
// one worker codes one picture at a time) and, for comparison, one picture
// at a time; and the same B pictures in one slice of macroblock-adaptive
// frames ("interlace_mode" 3), and as field pairs ("interlace_mode" 1, a B
// pair's fields in two slots), in slots or one picture at a time. x264 runs
// its veryfast preset with the call's zerolatency tuning (sliced threads) at the
// same bit rate; its time includes reading the raw pictures.
//
//   build/bench/encoder/encoder_threads_bench [PICTURES [WORKERS [slots | one] | b | mbaff |
//                                              fields | table [WORKERS]]]
//
// With table, the worker table instead: the call settings and the
// high-compression settings (High, CABAC, 8x8, RD 2, 3 B pictures, 3
// references, weighted prediction) under rate control and at constant QP 28
// (where the B pictures are coded in slots), at VGA and 720p on testsrc2
// with noise, ours at 1, 2 and 4 workers beside x264 --threads N (veryfast, the call's
// row also zerolatency and baseline), wall and processor time per row,
// medians of alternating rounds, and whether ours coded on workers or on the
// caller's thread (then every count runs the same code); PICTURES is per
// encode. With table WORKERS, each of the table's encodes of ours once at
// that count.
//
// With WORKERS, only our sliced encode at that count runs, once (for a
// profiler); followed by slots or one, the sliced encode with B pictures,
// in slots or one picture at a time. With b, only the settings with B
// pictures; with mbaff, only those of macroblock-adaptive frames; with
// fields, only those of field pairs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/enc_threads.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/high_compression_test_settings.h"
#include "video_codec/encoder/media_settings.h"

using namespace vcodec;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kKbps = 4000, kRounds = 3;

using Clock = std::chrono::steady_clock;

struct WorkDir {
    std::string path;
    WorkDir() {
        char tmpl[] = "/tmp/encoder_threads_bench.XXXXXX";
        if (const char* d = mkdtemp(tmpl)) path = d;
    }
    ~WorkDir() {
        if (!path.empty()) std::system(("rm -rf " + path).c_str());
    }
};

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

bool pending(codec_context* enc) {
    int32_t n = 0;
    return orvh_enc_get_pending_count(enc, &n) == 0 && n > 0;
}

// Pictures out so far, and when the second half of them began to come out.
struct Progress {
    int done = 0;
    int half = 0;
    Clock::time_point half_at{};
};

// Bytes of the stream, or -1.
int64_t collect(codec_context* enc, Progress* progress) {
    int64_t bytes = 0;
    orvh_coded_slice s{};
    for (;;) {
        const int r = orvh_enc_get_slice(enc, &s);
        if (r == -8) return bytes;
        if (r != 0) return -1;
        bytes += 4 + s.length;
        if (s.last_in_picture >= 2 && ++progress->done == progress->half)
            progress->half_at = Clock::now();
    }
}

struct Run {
    double seconds = -1;  // open to close
    // Pictures per second over the second half of the output: the encoder's
    // buffers are all in use by then, so the first writes to fresh memory
    // (slow in a VM) are behind it.
    double steady_fps = 0;
    int64_t bytes = 0;
    double cpu = 0;  // processor seconds of every thread
    // Whether the encoder made a pool: where it codes on the caller's thread
    // every worker count runs the same code.
    bool on_workers = false;
};

// Processor seconds so far of this process (RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN).
double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

enum Setting { kSliced, kOneSlice, kSlicedB, kOneSliceB, kMbaffB, kFieldsB };

Run encode_with(const std::vector<uint8_t>& yuv, int pictures, int workers, orvh_enc_params p);

Run encode(const std::vector<uint8_t>& yuv, int pictures, int workers, Setting setting) {
    orvh_enc_params p = enc_media_pipeline_params(kWidth, kHeight, 33, kKbps * 1000, 300);
    if (setting == kSliced || setting == kSlicedB) {
        p.slice_mode = 3;
        p.slice_param = 8;
        p.error_resilience_enable = 0;
    }
    const bool with_b =
        setting == kSlicedB || setting == kOneSliceB || setting == kMbaffB || setting == kFieldsB;
    if (with_b) {
        p.error_resilience_enable = 0;
        // Two non-reference B pictures between references, at constant QP.
        p.profile_idc = 100;
        p.gop_bframes = 2;
        p.rc_type = 0;
    }
    if (setting == kMbaffB) p.interlace_mode = 3;
    if (setting == kFieldsB) p.interlace_mode = 1;
    return encode_with(yuv, pictures, workers, p);
}

Run encode_with(const std::vector<uint8_t>& yuv, int pictures, int workers, orvh_enc_params p) {
    const int width = p.width, height = p.height;
    p.mt_disable = 0;
    p.mt_num_threads = workers;
    const double cpu_start = cpu_seconds(RUSAGE_SELF);
    const auto start = Clock::now();
    codec_context* enc = nullptr;
    const int opened = orvh_enc_open(&enc, &p);
    if (opened != 0 && opened != 3) return {};
    const bool on_workers = enc_pool(enc) != nullptr;
    Progress progress;
    progress.half = pictures / 2;
    const size_t frame = size_t(width) * height * 3 / 2;
    int64_t bytes = 0;
    bool ok = true;
    for (int n = 0; n < pictures && ok; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        while (!pic && ok) {
            // A picture can come back between the two calls: ask once more
            // when nothing is in work.
            const bool in_work = pending(enc);
            if (in_work) {
                orvh_enc_wait(enc, 100);
                const int64_t b = collect(enc, &progress);
                ok = b >= 0;
                bytes += b;
            }
            pic = orvh_enc_get_free_frame(enc);
            if (!in_work) break;
        }
        if (!pic) break;
        const uint8_t* src = yuv.data() + frame * size_t(n);
        for (int r = 0; r < height; ++r, src += width)
            std::memcpy(pic->y + r * pic->luma_stride, src, size_t(width));
        for (uint8_t* plane : {pic->u, pic->v})
            for (int r = 0; r < height / 2; ++r, src += width / 2)
                std::memcpy(plane + r * pic->chroma_stride, src, size_t(width / 2));
        ok = orvh_enc_set_frame(enc, pic, nullptr) == 0;
        const int64_t b = collect(enc, &progress);
        ok = ok && b >= 0;
        bytes += b;
    }
    orvh_enc_set_frame(enc, nullptr, nullptr);
    // Ask before collecting: a picture finishing in between leaves its
    // slices behind otherwise.
    for (;;) {
        const bool in_work = pending(enc);
        const int64_t b = collect(enc, &progress);
        if (b < 0) ok = false;
        bytes += b > 0 ? b : 0;
        if (!ok || !in_work) break;
        orvh_enc_wait(enc, 100);
    }
    const auto end = Clock::now();
    orvh_enc_close(enc);
    const std::chrono::duration<double> wall = Clock::now() - start;
    Run run;
    if (!ok || progress.done != pictures) return run;
    run.seconds = wall.count();
    run.cpu = cpu_seconds(RUSAGE_SELF) - cpu_start;
    run.bytes = bytes;
    run.on_workers = on_workers;
    const std::chrono::duration<double> second_half = end - progress.half_at;
    if (pictures >= 2 && second_half.count() > 0)
        run.steady_fps = (pictures - progress.half) / second_half.count();
    return run;
}

void print_machine() {
    double load[3] = {-1, -1, -1};
    getloadavg(load, 3);
    std::printf("machine: %ld processors online, load average %.2f %.2f %.2f\n",
                sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2]);
}

// x264 on `y4m` at `kbps` (none: the rate `options` give) with `options` and
// --threads N: wall time (-1 when it failed) and processor time.
Run run_x264(const std::string& y4m, const std::string& options, int kbps, int threads) {
    const std::string rate = kbps > 0 ? " --bitrate " + std::to_string(kbps) : "";
    const std::string cmd = "x264 --quiet " + options + rate + " --threads " +
                            std::to_string(threads) + " -o /dev/null " + y4m + " 2>/dev/null";
    const double cpu_start = cpu_seconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const int rc = std::system(cmd.c_str());
    const std::chrono::duration<double> wall = Clock::now() - start;
    Run run;
    run.seconds = rc == 0 ? wall.count() : -1;
    run.cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_start;
    return run;
}

double run_x264(const std::string& y4m, int threads) {
    return run_x264(y4m, "--preset veryfast --tune zerolatency", kKbps, threads).seconds;
}

// `pictures` pictures of the lavfi `source` at WxH, 30 per second, through
// `filters` (none when empty): written to `y4m` (for x264) and read into
// `yuv`. False when ffmpeg failed.
bool make_source(const std::string& source, const std::string& filters, int width, int height,
                 int pictures, const std::string& y4m, const std::string& raw,
                 std::vector<uint8_t>* yuv) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string make =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " + source + "=size=" + size +
        ":rate=30" + (filters.empty() ? "" : "," + filters) + " -frames:v " +
        std::to_string(pictures) + " -pix_fmt yuv420p " + y4m +
        " && ffmpeg -nostdin -hide_banner -loglevel error -y -i " + y4m + " -f rawvideo " + raw;
    yuv->clear();
    return std::system(make.c_str()) == 0 && read_file(raw, yuv) &&
           yuv->size() >= size_t(width) * height * 3 / 2 * pictures;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The worker table's picture sizes (with their bit rates) and settings.
struct TableSize {
    int width, height, kbps;
};
struct TableSettings {
    const char* name;
    const char* x264;
    void (*configure)(orvh_enc_params&);
    bool constant_qp;  // x264 too: its options give the QP, not the size's rate
};
constexpr TableSize kTableSizes[] = {{640, 480, 1000}, {1280, 720, 2000}};
constexpr TableSettings kTableSettings[] = {
    {"call settings", "--preset veryfast --tune zerolatency --profile baseline",
     [](orvh_enc_params&) {}, false},
    {"high compression", "--preset veryfast", high_compression, false},
    // The B pictures nobody refers to are coded beside the next picture
    // only at a constant QP.
    {"high compression at constant QP 28", "--preset veryfast --qp 28",
     [](orvh_enc_params& p) {
         high_compression(p);
         p.rc_type = 0;
         p.rc_qp_intra = 28;
     },
     true},
};

bool make_table_source(const std::string& dir, const TableSize& size, int pictures,
                       std::string* y4m, std::vector<uint8_t>* yuv) {
    *y4m = dir + "/table.y4m";
    if (make_source("testsrc2", "noise=alls=12:allf=t", size.width, size.height, pictures, *y4m,
                    dir + "/table.yuv", yuv))
        return true;
    std::fprintf(stderr, "encoder_threads_bench: no pictures (ffmpeg)\n");
    return false;
}

orvh_enc_params table_params(const TableSize& size, const TableSettings& setting) {
    orvh_enc_params p =
        enc_media_pipeline_params(size.width, size.height, 33, size.kbps * 1000, 300);
    setting.configure(p);
    return p;
}

// Calls encode(size, setting, params, y4m, yuv) for each size and setting of
// the table, with its pictures; 1 when the pictures could not be made or an
// encode returned non-zero, else 0.
template <typename Encode>
int for_each_table_encode(const std::string& dir, int pictures, Encode encode) {
    for (const TableSize& size : kTableSizes) {
        std::string y4m;
        std::vector<uint8_t> yuv;
        if (!make_table_source(dir, size, pictures, &y4m, &yuv)) return 1;
        for (const TableSettings& setting : kTableSettings)
            if (encode(size, setting, table_params(size, setting), y4m, yuv) != 0) return 1;
    }
    return 0;
}

// Each of the table's encodes once, ours alone at `workers` (for a profiler
// or an instruction count).
int table_row(const std::string& dir, int pictures, int workers) {
    print_machine();
    return for_each_table_encode(
        dir, pictures,
        [&](const TableSize& size, const TableSettings& setting, const orvh_enc_params& p,
            const std::string&, const std::vector<uint8_t>& yuv) {
            const Run run = encode_with(yuv, pictures, workers, p);
            std::printf("%dx%d %s, %d workers: wall %.3f s, cpu %.3f s, %lld bytes, %s\n",
                        size.width, size.height, setting.name, workers, run.seconds, run.cpu,
                        static_cast<long long>(run.bytes),
                        run.on_workers ? "on workers" : "on the caller's thread");
            return run.seconds < 0 ? 1 : 0;
        });
}

// The worker table: our encoder at 1, 2 and 4 workers beside x264 --threads
// N, at the call settings (x264 veryfast, zerolatency, baseline) and the
// high-compression settings (x264 veryfast), at VGA and 720p on testsrc2
// with noise; wall and processor time, medians of rounds that alternate
// between the two encoders and the worker counts.
int worker_table(const std::string& dir, int pictures) {
    constexpr int kTableRounds = 5;
    const int counts[3] = {1, 2, 4};
    print_machine();
    const int status = for_each_table_encode(
        dir, pictures,
        [&](const TableSize& size, const TableSettings& setting, const orvh_enc_params& p,
            const std::string& y4m, const std::vector<uint8_t>& yuv) {
            std::vector<double> wall[2][3], cpu[2][3];  // [ours, x264][worker count]
            int64_t bytes[3] = {};
            bool on_workers[3] = {};
            bool failed = false;
            for (int round = 0; round < kTableRounds; ++round) {
                for (int i = 0; i < 3; ++i) {
                    // Every other round the other way round, so that neither
                    // encoder nor worker count always runs in the same spot.
                    const int k = round % 2 ? 2 - i : i;
                    const Run ours = encode_with(yuv, pictures, counts[k], p);
                    const Run x =
                        run_x264(y4m, setting.x264, setting.constant_qp ? 0 : size.kbps, counts[k]);
                    failed = failed || ours.seconds < 0 || x.seconds < 0;
                    if (bytes[k] == 0) bytes[k] = ours.bytes;
                    on_workers[k] = ours.on_workers;
                    if (bytes[k] != ours.bytes) {
                        std::fprintf(stderr,
                                     "encoder_threads_bench: %d workers wrote %lld bytes "
                                     "then %lld\n",
                                     counts[k], static_cast<long long>(bytes[k]),
                                     static_cast<long long>(ours.bytes));
                        failed = true;
                    }
                    for (const auto& [e, run] : {std::pair{0, ours}, std::pair{1, x}}) {
                        wall[e][k].push_back(run.seconds);
                        cpu[e][k].push_back(run.cpu);
                    }
                }
            }
            std::printf(
                "%dx%d%s, %d pictures of testsrc2 with noise, %s (x264 %s), "
                "medians of %d rounds:\n",
                size.width, size.height,
                setting.constant_qp ? "" : (" " + std::to_string(size.kbps) + " kbit/s").c_str(),
                pictures, setting.name, setting.x264, kTableRounds);
            std::printf(
                "  workers | ours wall s  speed  cpu s  cpu/wall | x264 wall s  speed  cpu "
                "s  cpu/wall | ours coded\n");
            for (int k = 0; k < 3; ++k) {
                std::printf("  %7d |", counts[k]);
                for (int e = 0; e < 2; ++e) {
                    const double w = median(wall[e][k]), c = median(cpu[e][k]);
                    const double w1 = median(wall[e][0]);
                    std::printf(" %11.3f %5.2fx %6.3f %8.2f |", w, w > 0 ? w1 / w : 0.0, c,
                                w > 0 ? c / w : 0.0);
                }
                std::printf(" %s\n", on_workers[k] ? "on workers" : "on the caller's thread");
            }
            if (failed) {
                std::printf("  (a run failed, or a worker count wrote another stream)\n");
                return 1;
            }
            return 0;
        });
    if (status != 0) return status;
    print_machine();
    return 0;
}

void keep_best(double* best_fps, int pictures, double seconds) {
    if (seconds > 0 && pictures / seconds > *best_fps) *best_fps = pictures / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 60;
    if (pictures < 1) {
        std::fprintf(stderr,
                     "usage: encoder_threads_bench [PICTURES [WORKERS [slots | one] | b | mbaff | "
                     "fields | table [WORKERS]]]\n");
        return 2;
    }
    WorkDir dir;
    const std::string y4m = dir.path + "/in.y4m", raw = dir.path + "/in.yuv";
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    if (dir.path.empty()) return 1;
    if (argc > 2 && std::strcmp(argv[2], "table") == 0)
        return argc > 3 ? table_row(dir.path, pictures, std::atoi(argv[3]))
                        : worker_table(dir.path, pictures);
    std::vector<uint8_t> yuv;
    if (!make_source("testsrc2", "", kWidth, kHeight, pictures, y4m, raw, &yuv)) {
        std::fprintf(stderr, "encoder_threads_bench: no pictures (ffmpeg)\n");
        return 1;
    }
    const bool only_b = argc > 2 && std::strcmp(argv[2], "b") == 0;
    const bool only_mbaff = argc > 2 && std::strcmp(argv[2], "mbaff") == 0;
    const bool only_fields = argc > 2 && std::strcmp(argv[2], "fields") == 0;
    if (argc > 2 && !only_b && !only_mbaff && !only_fields) {
        const bool b = argc > 3;
        enc_threads_use_slots(b && std::strcmp(argv[3], "slots") == 0);
        const Run run = encode(yuv, pictures, std::atoi(argv[2]), b ? kSlicedB : kSliced);
        std::printf("%d workers: %.2f fps, second half %.2f fps, %lld bytes\n", std::atoi(argv[2]),
                    run.seconds > 0 ? pictures / run.seconds : 0.0, run.steady_fps,
                    static_cast<long long>(run.bytes));
        return run.seconds > 0 ? 0 : 1;
    }
    print_machine();
    const int counts[3] = {1, 2, 4};
    struct Variant {
        Setting setting;
        bool slots;
    };
    const Variant all[] = {{kSliced, true},  {kOneSlice, true},   {kSlicedB, false},
                           {kSlicedB, true}, {kOneSliceB, false}, {kOneSliceB, true},
                           {kMbaffB, false}, {kMbaffB, true},     {kFieldsB, false},
                           {kFieldsB, true}};
    for (const Variant& v : all) {
        const Setting setting = v.setting;
        const bool with_b = setting == kSlicedB || setting == kOneSliceB || setting == kMbaffB ||
                            setting == kFieldsB;
        if ((only_b && !with_b) || (only_mbaff && setting != kMbaffB) ||
            (only_fields && setting != kFieldsB))
            continue;
        enc_threads_use_slots(v.slots);
        const bool sliced = setting == kSliced;
        double ours[3] = {}, steady[3] = {}, x264[3] = {};
        int64_t bytes[3] = {};
        for (int round = 0; round < kRounds; ++round) {
            for (int k = 0; k < 3; ++k) {
                const Run run = encode(yuv, pictures, counts[k], setting);
                keep_best(&ours[k], pictures, run.seconds);
                steady[k] = std::max(steady[k], run.steady_fps);
                if (run.bytes > 0) bytes[k] = run.bytes;
                if (sliced) keep_best(&x264[k], pictures, run_x264(y4m, counts[k]));
            }
        }
        const char* what =
            setting == kSliced      ? "call settings in 8 slices without error resilience"
            : setting == kOneSlice  ? "call settings (one slice: one run per picture)"
            : setting == kSlicedB   ? "8 slices, High profile, 2 B pictures, constant QP"
            : setting == kOneSliceB ? "one slice, High profile, 2 B pictures, constant QP"
            : setting == kMbaffB    ? "macroblock-adaptive frames, one slice, High profile, 2 B "
                                      "pictures, constant QP"
                                    : "field pairs (top first), one slice per field, High profile, "
                                      "2 B pictures, constant QP";
        std::printf("%s %d kbit/s, %d pictures, %s%s, wall time, best of %d rounds:\n",
                    size.c_str(), kKbps, pictures, what,
                    !with_b   ? ""
                    : v.slots ? ", B pictures in slots"
                              : ", one picture at a time",
                    kRounds);
        for (int k = 0; k < 3; ++k) {
            std::printf(
                "  %d: ours %.2f fps (%.2fx one worker, %lld bytes; second half %.2f fps, %.2fx)",
                counts[k], ours[k], ours[0] > 0 ? ours[k] / ours[0] : 0.0,
                static_cast<long long>(bytes[k]), steady[k],
                steady[0] > 0 ? steady[k] / steady[0] : 0.0);
            if (sliced)
                std::printf(", x264 --threads %d %.2f fps (%.2fx), ratio %.2f", counts[k], x264[k],
                            x264[0] > 0 ? x264[k] / x264[0] : 0.0,
                            x264[k] > 0 ? ours[k] / x264[k] : 0.0);
            std::printf("\n");
        }
    }
    print_machine();
    return 0;
}
