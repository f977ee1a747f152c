// Wave audio on a private PulseAudio (null sink, its monitor as microphone):
// 60 s of 20 ms frames at 16 kHz through the wave-out and wave-in
// components. Reports the 99th percentile of the intervals between callbacks
// of each side (target: at most 30 ms), the over- and underruns (target: 0),
// the samples lost or repeated between what was played and what came back
// (target: 0) and the median of the buffer-delay driver's reports.
//   build/bench/audio/audio_pulse_bench [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "client_app/desktop/drivers/audio/wave_in.h"
#include "client_app/desktop/drivers/audio/wave_out.h"
#include "client_app/desktop/drivers/audio/win_buffer_delay.h"
#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/driver_registry.h"

namespace {

using namespace zindrok;

constexpr int kRate = 16000;
constexpr int kSeconds = 60;

struct Side {
    std::mutex m;
    std::vector<int64_t> times;
};

struct Run {
    Side capture, playback;
    int16_t next = 1;  // the ramp played: 1 .. 32767, again and again
    int16_t expected = 0;
    int64_t breaks = 0;
    std::vector<int> delays;
    audio::WinBufferDelay* delay = nullptr;

    static int play(void* data, uint32_t length, void* user) {
        auto* self = static_cast<Run*>(user);
        std::lock_guard<std::mutex> l(self->playback.m);
        self->playback.times.push_back(pr::steady_ms());
        auto* samples = static_cast<int16_t*>(data);
        for (uint32_t i = 0; i < length / 2; ++i) {
            samples[i] = self->next;
            self->next = self->next == 32767 ? 1 : static_cast<int16_t>(self->next + 1);
        }
        return 0;
    }

    static int record(void* data, uint32_t length, void* user) {
        auto* self = static_cast<Run*>(user);
        int ms = 0, skew = 0;
        self->delay->getDelay(&ms, &skew);
        std::lock_guard<std::mutex> l(self->capture.m);
        self->capture.times.push_back(pr::steady_ms());
        self->delays.push_back(ms);
        const auto* samples = static_cast<const int16_t*>(data);
        for (uint32_t i = 0; i < length / 2; ++i) {
            const int16_t s = samples[i];
            if (s == 0) continue;  // silence before the ramp arrives
            if (self->expected != 0 && s != self->expected) ++self->breaks;
            self->expected = s == 32767 ? 1 : static_cast<int16_t>(s + 1);
        }
        return 0;
    }
};

int64_t p99Interval(std::vector<int64_t> times) {
    std::vector<int64_t> gaps;
    // The first second settles the devices.
    for (size_t i = 51; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    if (gaps.empty()) return -1;
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() * 99 / 100];
}

void BM_PulseAudioLoop(benchmark::State& state) {
    const std::string dir = "/tmp/vemba_pulse_bench";
    const std::string scripts = std::string(VEMBA_SOURCE_DIR) + "/tests/sound/";
    if (std::system((scripts + "pulse_start.sh " + dir + " " + std::to_string(kRate)).c_str()) !=
        0) {
        state.SkipWithError("PulseAudio did not start");
        return;
    }
    setenv("HOME", (dir + "/home").c_str(), 1);
    log::initialize();
    audio::WinBufferDelay delay;
    driver::registerDriver(&delay);
    for (auto _ : state) {
        Run run;
        run.delay = &delay;
        audio::PcmFormat format;
        format.sampleRate = kRate;
        format.frameSamples = kRate / 50;
        format.bitsPerSample = 16;
        format.channels = 1;
        {
            audio::WaveIn in;
            audio::WaveOut out;
            if (!in.Start(&format, &Run::record, &run) ||
                !out.Start(&format, 1, &Run::play, &run)) {
                state.SkipWithError("a sound device did not start");
                break;
            }
            pr::sleep_ms(kSeconds * 1000);
            out.Stop();
            in.Stop();
        }
        std::vector<int> delays = run.delays;
        std::sort(delays.begin(), delays.end());
        state.counters["capture_p99_ms"] = static_cast<double>(p99Interval(run.capture.times));
        state.counters["playback_p99_ms"] = static_cast<double>(p99Interval(run.playback.times));
        state.counters["lost_or_repeated"] = static_cast<double>(run.breaks);
        state.counters["delay_ms"] = delays.empty() ? -1 : delays[delays.size() / 2];
        int xruns = 0;
        for (const auto& [level, text] : log::memoryEntries())
            if (text.find("overrun") != std::string::npos ||
                text.find("underrun") != std::string::npos)
                ++xruns;
        state.counters["xruns"] = xruns;
    }
    driver::unregisterDriver(&delay);
    log::uninit();
    std::system((scripts + "pulse_stop.sh " + dir).c_str());
}
BENCHMARK(BM_PulseAudioLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    zindrok::pr::initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zindrok::pr::shutdown();
    return 0;
}
