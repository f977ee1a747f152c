// Quality control over a shaped link: two call peers on each side of the
// impairment router of tests/nat (500 kbit/s each way, 30 +- 5 ms, a queue of
// about one second), each with an ICE transport channel, the stub channel and
// a front end with the default tuning. Peer A's synthetic sender follows the
// bandwidth callback: 15 frames a second cut into payloads of at most 1388
// bytes, a key frame every 10 s and after a frame-drop callback, and 20 ms
// audio frames five to a packet; no codec. A 60 s run, clean and again with
// 1 % random loss, reports:
//   send_share     payload bytes the front end sent over the last 30 s
//                  against the link's capacity (target >= 0.90; the IP, UDP
//                  and channel headers come on top)
//   frozen_pct     frames with a packet still missing 400 ms after the
//                  frame's last packet left peer A (target < 1); a frame the
//                  sender dropped whole counts too (the packet trace of peer A
//                  gives the send times)
//   transit_ms     the median time from a packet's first sending to its
//                  arrival at peer B
// A run short of a target writes the rate decision's BWCalc lines of peer A
// to /tmp/qos_link_bench.CASE.bwcalc.txt (named in "trace_file") and prints
// the last of them: the algorithm is reported as it is, never tuned here.
//
// Needs root; it starts itself again inside private namespaces
// (tests/nat/private_run.sh):
//   build/bench/qos/qos_link_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "client_base/pr/runtime.h"
#include "client_base/sys/clock.h"
#include "client_base/sys/time_val.h"
#include "client_core/common/qos/TraceRecorder.h"
#include "client_core/common/util/global_config.h"
#include "tests/qos/qc_link_lab.h"

namespace {

using namespace zindrok;
using qos::lab::LinkLab;

constexpr int kCapacityBytesPerSecond = 62500;  // 500 kbit/s
constexpr int kRunSeconds = 60;
constexpr int kFramesPerSecond = 15;
constexpr size_t kMaxPayload = 1388;
constexpr int kKeyFrameEveryMs = 10000;
constexpr int kFrozenAfterMs = 400;
// Five 20 ms frames of a narrow-band codec with their RTP headers.
constexpr size_t kAudioGroupBytes = 5 * (12 + 38);

// Keeps the rate decision's lines logged on one thread (peer A's poll thread).
class BWCalcTrace : public log::Writer {
  public:
    BWCalcTrace() : log::Writer("bwcalc") {}
    bool write(const log::Record& record) override {
        if (std::strncmp(record.text, "BWCalc", 6) != 0) return true;
        if (record.thread_id != thread_.load()) return true;
        std::lock_guard<std::mutex> g(lock_);
        lines_.push_back(std::to_string(pr::steady_ms()) + " " + record.text);
        return true;
    }
    void follow(uint32_t thread) { thread_ = thread; }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }

  private:
    std::atomic<uint32_t> thread_{0};
    std::mutex lock_;
    std::vector<std::string> lines_;
};

struct Frame {
    uint64_t first_seq;
    uint64_t last_seq;
    int64_t handed_over_ms;  // when the last packet was enqueued
};

// Wall-clock milliseconds, the packet trace's time base.
int64_t wall_ms() {
    pr::time_val now;
    now.now();
    return now.to_msec();
}

// The first time each video packet was sent, by sequence number, from the
// packet trace ("<time> <action> <type> <length> <seq> <timestamp> <flags>").
std::vector<int64_t> first_sends(const std::string& trace_file) {
    std::vector<int64_t> sent;
    std::ifstream in(trace_file);
    int64_t time = 0;
    int action = 0, type = 0;
    uint64_t length = 0, seq = 0, timestamp = 0;
    int flags = 0;
    while (in >> time >> action >> type >> length >> seq >> timestamp >> flags) {
        if (action != qos::TraceRecorder::TRACE_SENT || type != qos::QC_STREAM_VIDEO) continue;
        if (seq >= sent.size()) sent.resize(seq + 1, -1);
        if (sent[seq] < 0) sent[seq] = time;
    }
    return sent;
}

// Payload bytes sent by one front end so far, over all its sending streams.
uint64_t sent_bytes(LinkLab& link) {
    uint64_t bytes = 0;
    link.on_poll(LinkLab::kA, [&] {
        auto net = link.front_end(LinkLab::kA).rate_controller()->net_stat();
        if (!net) return;
        for (int type : {qos::QC_STREAM_AUDIO, qos::QC_STREAM_VIDEO, qos::QC_STREAM_VIDEO_FEC})
            if (auto s = net->get_stream_stat(type, qos::QC_DIR_SEND)) bytes += s->m_sent_bytes;
    });
    return bytes;
}

void run_link(benchmark::State& state, const std::string& name, const std::string& loss) {
    const std::string shaping = "--rate " + std::to_string(kCapacityBytesPerSecond) +
                                " --queue 43 --delay 30 --jitter 5 --seed 21 " + loss;
    pr::initialize();
    log::initialize();
    log::removeWriter("stdout");
    auto* trace = new BWCalcTrace();
    log::addWriter_(trace, "bwcalc");
    log::configFromString("qosctrl=trace");
    for (auto _ : state) {
        // What the front ends' callbacks touch outlives them.
        std::atomic<int> target_bps{kCapacityBytesPerSecond * 8 / 5};
        std::atomic<bool> key_wanted{true};
        std::mutex lock;
        std::vector<int64_t> arrived_ms(1, -1);  // by video sequence number
        LinkLab link(shaping, shaping);
        std::string error;
        if (!link.up(error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        uint32_t a_thread = 0;
        link.on_poll(LinkLab::kA, [&] { a_thread = static_cast<uint32_t>(syscall(SYS_gettid)); });
        trace->follow(a_thread);
        qos::QOSController& a = link.front_end(LinkLab::kA);
        qos::QOSController& b = link.front_end(LinkLab::kB);
        for (qos::QOSController* qc : {&a, &b}) {
            qc->enable_rate_control(true);
            qc->enable_fec(true);
        }
        a.init_stream(qos::QC_STREAM_AUDIO, qos::QC_DIR_SEND);
        a.init_stream(qos::QC_STREAM_VIDEO, qos::QC_DIR_SEND);
        b.init_stream(qos::QC_STREAM_AUDIO, qos::QC_DIR_RECV);
        b.init_stream(qos::QC_STREAM_VIDEO, qos::QC_DIR_RECV);
        const std::string trace_file = "/tmp/qos_link_bench." + name + ".packets.txt";
        if (a.set_str_param(qos::QC_PARAM_TRACE_FILE, trace_file) != qos::QC_OK) {
            state.SkipWithError("cannot write the packet trace");
            break;
        }

        a.register_bandwidth_callback([&](int bps) { target_bps = std::max(bps, 0); });
        a.register_frame_drop_callback([&](uint64_t) { key_wanted = true; });
        b.register_recv_callback(qos::QC_STREAM_VIDEO,
                                 [&](const network::buffer&, uint64_t seq, uint64_t) {
                                     std::lock_guard<std::mutex> g(lock);
                                     if (seq >= arrived_ms.size()) arrived_ms.resize(seq + 1, -1);
                                     if (arrived_ms[seq] < 0) arrived_ms[seq] = wall_ms();
                                 });

        std::vector<Frame> frames;
        std::string payload(kMaxPayload, 'v');
        const std::string audio(kAudioGroupBytes, 'a');
        const int64_t start = pr::steady_ms();
        int64_t next_frame = start, next_audio = start, next_key = start + kKeyFrameEveryMs;
        uint64_t video_seq = 0, audio_seq = 0, bytes_at_half = 0;
        bool half_seen = false;
        for (int64_t now = start; now - start < kRunSeconds * 1000; now = pr::steady_ms()) {
            if (!half_seen && now - start >= kRunSeconds * 500) {
                bytes_at_half = sent_bytes(link);
                half_seen = true;
            }
            if (now >= next_audio) {
                a.enqueue(qos::QC_STREAM_AUDIO, audio.data(), audio.size(), ++audio_seq,
                          static_cast<uint64_t>(next_audio - start), 0);
                next_audio += 100;
            }
            if (now >= next_frame) {
                const uint64_t ts = static_cast<uint64_t>(next_frame - start);
                bool key = key_wanted.exchange(false);
                if (now >= next_key) {
                    key = true;
                    next_key += kKeyFrameEveryMs;
                }
                size_t left = std::max<size_t>(target_bps.load() / 8 / kFramesPerSecond, 1);
                Frame frame{video_seq + 1, 0, 0};
                // The carried RTP timestamp (90 kHz) tells dropped frames apart.
                const uint32_t rtp = static_cast<uint32_t>(ts * 90);
                for (int i = 0; i < 4; ++i) payload[4 + i] = static_cast<char>(rtp >> (24 - 8 * i));
                while (left > 0) {
                    const size_t size = std::min(left, kMaxPayload);
                    left -= size;
                    a.enqueue(qos::QC_STREAM_VIDEO, payload.data(), std::max<size_t>(size, 8),
                              ++video_seq, ts, key ? qos::MediaPacket::kKeyFrameFlag : 0);
                }
                frame.last_seq = video_seq;
                frame.handed_over_ms = pr::steady_ms();
                frames.push_back(frame);
                next_frame = start + static_cast<int64_t>(frames.size()) * 1000 / kFramesPerSecond;
            }
            pr::sleep_ms(static_cast<int>(
                std::clamp<int64_t>(std::min(next_frame, next_audio) - pr::steady_ms(), 0, 20)));
        }
        const uint64_t bytes_at_end = sent_bytes(link);
        pr::sleep_ms(2000);  // what is still queued at the router arrives
        a.set_str_param(qos::QC_PARAM_TRACE_FILE, "");
        const std::vector<int64_t> sent_ms = first_sends(trace_file);
        if (sent_ms.empty()) {
            state.SkipWithError("the packet trace holds no video packet");
            break;
        }

        size_t frozen = 0, frozen_late = 0, late_frames = 0;
        std::vector<int64_t> transits;
        {
            std::lock_guard<std::mutex> g(lock);
            auto known = [](const std::vector<int64_t>& times, uint64_t seq) {
                return seq < times.size() && times[seq] >= 0;
            };
            for (uint64_t s = 1; s < arrived_ms.size(); ++s)
                if (known(arrived_ms, s) && known(sent_ms, s))
                    transits.push_back(arrived_ms[s] - sent_ms[s]);
            for (const Frame& f : frames) {
                int64_t last_left = -1;
                bool whole = true;
                for (uint64_t s = f.first_seq; s <= f.last_seq && whole; ++s) {
                    whole = known(sent_ms, s) && known(arrived_ms, s);
                    if (whole) last_left = std::max(last_left, sent_ms[s]);
                }
                for (uint64_t s = f.first_seq; s <= f.last_seq && whole; ++s)
                    whole = arrived_ms[s] <= last_left + kFrozenAfterMs;
                const bool in_last_half = f.handed_over_ms - start >= kRunSeconds * 500;
                late_frames += in_last_half;
                if (!whole) {
                    ++frozen;
                    frozen_late += in_last_half;
                }
            }
        }
        const double send_bps = static_cast<double>(bytes_at_end - bytes_at_half) * 8 /
                                (kRunSeconds / 2);
        const double share = send_bps / (kCapacityBytesPerSecond * 8);
        const double frozen_pct = frames.empty() ? 100.0 : 100.0 * frozen / frames.size();
        std::string metrics;
        a.get_metrics_str(metrics);
        state.counters["send_kbps"] = send_bps / 1000;
        state.counters["send_share"] = share;
        state.counters["frozen_pct"] = frozen_pct;
        state.counters["frozen_pct_last30s"] =
            late_frames == 0 ? 100.0 : 100.0 * frozen_late / late_frames;
        state.counters["frames"] = static_cast<double>(frames.size());
        std::sort(transits.begin(), transits.end());
        state.counters["transit_ms"] =
            transits.empty() ? -1.0 : static_cast<double>(transits[transits.size() / 2]);
        std::fprintf(stderr, "%s: sender metrics %s\n", name.c_str(), metrics.c_str());
        if (share < 0.9 || frozen_pct >= 1.0) {
            const std::string file = "/tmp/qos_link_bench." + name + ".bwcalc.txt";
            const std::vector<std::string> lines = trace->lines();
            std::ofstream out(file);
            for (const std::string& line : lines) out << line << "\n";
            std::fprintf(stderr, "%s: short of a target; BWCalc trace of peer A in %s, its end:\n",
                         name.c_str(), file.c_str());
            for (size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
                std::fprintf(stderr, "  %s\n", lines[i].c_str());
            state.SetLabel("short of a target: trace_file=" + file);
        }
        trace->follow(0);
    }
    util::GlobalConfig::getInstance()->setConfig(nullptr);
    log::uninit();
    pr::shutdown();
}

void BM_ShapedLink500k(benchmark::State& state) { run_link(state, "clean", ""); }
BENCHMARK(BM_ShapedLink500k)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ShapedLink500kLoss1(benchmark::State& state) { run_link(state, "loss1", "--loss 1"); }
BENCHMARK(BM_ShapedLink500kLoss1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The namespaces, links and routers die with the private namespaces.
    if (std::getenv("VEMBA_QOS_LINK_BENCH_PRIVATE") == nullptr) {
        setenv("VEMBA_QOS_LINK_BENCH_PRIVATE", "1", 1);
        const std::string launcher = std::string(VEMBA_SOURCE_DIR) + "/tests/nat/private_run.sh";
        std::vector<char*> args{const_cast<char*>(launcher.c_str())};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(launcher.c_str(), args.data());
        std::perror("qos_link_bench: cannot start private_run.sh");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
