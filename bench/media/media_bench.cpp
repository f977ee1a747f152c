// Per-frame costs of the audio path: the jitter buffer's put and get, Speex
// (8 and 16 kHz) and iLBC (8 kHz) encoding and decoding of one 20 ms frame,
// and the desktop echo backend (WebRTC AEC with noise suppression and gain
// control) on one 20 ms frame at 16 kHz. Target: a frame's encode, decode and echo work well
// under 2 ms on one core. EchoAlignerSlidingEcho: the echo aligner alone over
// 30 s of an echo that slides 7 ms (a 10 ms chunk's cost as the time per
// item), the reference moved by interpolation for most of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "client_core/media/voip/audio_processing.h"
#include "stack/media/audio_codec.h"
#include "stack/media/echo_canceller.h"
#include "stack/media/ilbc_adapter.h"
#include "stack/media/jitter_buffer.h"
#include "stack/media/speex_codec.h"

namespace {
namespace sm = stack::media;

std::vector<int16_t> voice_like(size_t n, uint32_t rate) {
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 500);
    std::vector<int16_t> pcm(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 180 * t) *
                                          (1 + std::sin(2 * M_PI * 4 * t)) / 2 +
                                      noise(random));
    }
    return pcm;
}

void JitterBufferPutGet(benchmark::State& state) {
    sm::JitterBuffer jb(640, 20, 50, 1, 40);
    const std::vector<uint8_t> frame(38, 0x55);
    std::vector<uint8_t> out;
    int64_t seq = 0;
    for (auto _ : state) {
        jb.put(frame.data(), frame.size(), seq++);
        benchmark::DoNotOptimize(jb.get(&out));
    }
}
BENCHMARK(JitterBufferPutGet);

// Each codec of the table through the stream's codec interface.
struct Registered {
    Registered() {
        sm::speex_codecs_init(0, 8, -1);
        sm::ilbc_codec_init(20);
    }
    ~Registered() {
        sm::speex_codecs_deinit();
        sm::ilbc_codec_deinit();
    }
};

void CodecEncode(benchmark::State& state, const char* id) {
    Registered registered;
    auto codec = sm::open_codec(id);
    const sm::CodecInfo& info = codec->info();
    const auto pcm = voice_like(info.samples_per_frame * 50, info.clock_rate);
    uint8_t out[640];
    size_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            codec->encode(pcm.data() + (frame++ % 50) * info.samples_per_frame, out, sizeof out));
    }
}
BENCHMARK_CAPTURE(CodecEncode, speex_8000, "speex/8000")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CodecEncode, speex_16000, "speex/16000")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CodecEncode, iLBC_8000, "iLBC/8000")->Unit(benchmark::kMicrosecond);

void CodecDecode(benchmark::State& state, const char* id) {
    Registered registered;
    auto codec = sm::open_codec(id);
    const sm::CodecInfo& info = codec->info();
    const auto pcm = voice_like(info.samples_per_frame * 50, info.clock_rate);
    std::vector<std::vector<uint8_t>> coded;
    for (size_t f = 0; f < 50; ++f) {
        uint8_t out[640];
        const size_t n = codec->encode(pcm.data() + f * info.samples_per_frame, out, sizeof out);
        coded.emplace_back(out, out + n);
    }
    std::vector<int16_t> decoded(info.samples_per_frame);
    size_t frame = 0;
    for (auto _ : state) {
        const auto& bits = coded[frame++ % 50];
        benchmark::DoNotOptimize(codec->decode(bits.data(), bits.size(), decoded.data()));
    }
}
BENCHMARK_CAPTURE(CodecDecode, speex_8000, "speex/8000")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CodecDecode, speex_16000, "speex/16000")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CodecDecode, iLBC_8000, "iLBC/8000")->Unit(benchmark::kMicrosecond);

void DesktopEchoBackend(benchmark::State& state) {
    zindrok::voip::register_echo_backends();
    std::unique_ptr<sm::EchoCanceller> ec;
    sm::EchoCanceller::create(16000, 1, 320, 500, 0, 8, &ec);
    const auto far = voice_like(320 * 50, 16000);
    std::vector<int16_t> mic(320);
    size_t frame = 0;
    for (auto _ : state) {
        const int16_t* played = far.data() + (frame % 50) * 320;
        for (size_t i = 0; i < 320; ++i) mic[i] = static_cast<int16_t>(played[i] / 2);
        ec->capture(mic.data());
        ec->playback(played);
        ++frame;
    }
}
BENCHMARK(DesktopEchoBackend)->Unit(benchmark::kMicrosecond);

// 30 s of sound in bursts (low-passed noise) and, as the capture, its echo
// 60 ms late, coming 7 ms later by the end, 20 dB down.
struct SlidingEcho {
    static constexpr uint32_t kRate = 16000;
    std::vector<int16_t> far, capture;
    SlidingEcho() : far(30 * kRate, 0), capture(far.size(), 0) {
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0, 1);
        std::uniform_int_distribution<size_t> on(kRate / 10, kRate * 3 / 10),
            off(kRate / 25, kRate * 2 / 5);
        double smooth = 0;
        for (size_t at = 0; at < far.size();) {
            const size_t burst = on(random);
            for (size_t i = 0; i < burst && at + i < far.size(); ++i) {
                smooth = 0.7 * smooth + 0.3 * noise(random);
                far[at + i] = static_cast<int16_t>(std::clamp(8000 * smooth, -32000.0, 32000.0));
            }
            at += burst + off(random);
        }
        const double samples = static_cast<double>(far.size());
        for (size_t t = 0; t < far.size(); ++t) {
            const double at = static_cast<double>(t) - 0.06 * kRate - 0.007 * kRate * t / samples;
            double sum = 0;
            for (int k = -15; k <= 16; ++k) {
                const double i = std::floor(at) + k;
                if (i < 0 || i >= samples) continue;
                const double x = at - i;
                const double sinc = x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x);
                sum += far[static_cast<size_t>(i)] * sinc * (0.5 + 0.5 * std::cos(M_PI * x / 17));
            }
            capture[t] = static_cast<int16_t>(sum / 10);
        }
    }
};

void EchoAlignerSlidingEcho(benchmark::State& state) {
    static const SlidingEcho echo;
    constexpr size_t kChunk = SlidingEcho::kRate / 100;
    std::vector<int16_t> aligned(kChunk);
    int64_t chunks = 0;
    double moved_ms = 0;
    for (auto _ : state) {
        zindrok::voip::EchoAligner aligner(SlidingEcho::kRate);
        for (size_t at = 0; at + kChunk <= echo.far.size(); at += kChunk) {
            aligner.align(echo.far.data() + at, echo.capture.data() + at, aligned.data(), kChunk,
                          60);
            ++chunks;
        }
        moved_ms = aligner.moved_ms();
    }
    state.SetItemsProcessed(chunks);
    state.counters["moved_ms"] = moved_ms;
}
BENCHMARK(EchoAlignerSlidingEcho)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
