// Packetising a 640 x 480 stream at call bitrates (about 450 kbit/s, 15
// pictures/s, coded by our encoder): the RTP packetiser and the send stage
// that assembles each packet. Target: at least 10,000 pictures/s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "client_core/common/driver/capturer.h"
#include "client_core/media/mformat/frame.h"
#include "client_core/media/mformat/rtp_packetizer.h"
#include "client_core/media/pipeline/h264_encoder.h"
#include "client_core/media/pipeline/video_pipeline_packetizer.h"

namespace {

using Unit = std::vector<uint8_t>;
using Picture = std::vector<Unit>;

class Collector : public zindrok::video::H264Sink {
  public:
    int addNalu(uint64_t ms, size_t length, const uint8_t* nal) override {
        if (ms != last_ || pictures.empty()) pictures.emplace_back();
        last_ = ms;
        pictures.back().emplace_back(nal, nal + length);
        return 0;
    }
    std::vector<Picture> pictures;

  private:
    uint64_t last_ = 0;
};

// Two seconds of a moving pattern, coded once for all benchmarks.
const std::vector<Picture>& stream() {
    static const std::vector<Picture> pictures = [] {
        constexpr unsigned kWidth = 640, kHeight = 480;
        zindrok::video::OrvexEncoder encoder;
        Collector collector;
        encoder.setSink(&collector);
        zindrok::video::FrameInfo info;
        info.width = kWidth;
        info.height = kHeight;
        info.format = zindrok::kFourccI420;
        zindrok::video::H264CaptureParams rate;
        rate.framePeriodMs = 66;
        rate.bitrate = 450000;
        rate.idrPeriod = 30;
        encoder.init(info, rate);
        std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 128);
        for (int n = 0; n < 30; ++n) {
            for (unsigned y = 0; y < kHeight; ++y)
                for (unsigned x = 0; x < kWidth; ++x)
                    picture[y * kWidth + x] = static_cast<uint8_t>(
                        128 + 60 * std::sin((x + 6 * n) / 9.0) + 50 * std::cos((y + 2 * n) / 7.0) +
                        ((x * 7 + y * 13) % 11));
            encoder.addFrame(1765500000000ull + 66ull * n, picture.data());
        }
        encoder.uninit();
        return collector.pictures;
    }();
    return pictures;
}

void BM_RtpPacketizerConvert640x480(benchmark::State& state) {
    const std::vector<Picture>& pictures = stream();
    zindrok::mformat::RTPPacketizer packetizer;
    uint32_t ms = 0;
    size_t index = 0;
    for (auto _ : state) {
        const Picture& picture = pictures[index];
        for (const Unit& unit : picture) {
            const zindrok::mformat::RTPPacketizer::Packet* packets = nullptr;
            benchmark::DoNotOptimize(packetizer.convert(unit.data(), unit.size(), ms,
                                                        &unit == &picture.back(), &packets));
        }
        ms += 66;
        index = (index + 1) % pictures.size();
    }
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtpPacketizerConvert640x480);

// The send stage: every packet assembled into its own buffer (no quality
// control attached, so the packets are dropped after assembly).
void BM_PacketiserStage640x480(benchmark::State& state) {
    const std::vector<Picture>& pictures = stream();
    zindrok::pipeline::video_pipeline_packetizer stage;
    stage.resetCounters();
    uint64_t ms = 1765500000000ull;
    size_t index = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        for (const Unit& unit : pictures[index]) {
            stage.addNalu(ms, unit.size(), unit.data());
            bytes += unit.size();
        }
        ms += 66;
        index = (index + 1) % pictures.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PacketiserStage640x480);

}  // namespace

BENCHMARK_MAIN();
