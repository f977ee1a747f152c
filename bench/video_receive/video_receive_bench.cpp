// The video receive path's per-packet and per-picture costs: depacketising a
// 640x480 call-rate stream (target: 10,000 frames/s or more), RGB 5-6-5
// conversion (target: under 2 ms a picture) and jitter-buffer enqueue.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/network/buffer.h"
#include "client_core/media/jitterbuf/jitter_buffer.h"
#include "client_core/media/jitterbuf/rtp_depacketizer.h"
#include "client_core/media/mformat/yuv2rgb.h"

namespace {

using zindrok::network::buffer;

constexpr size_t kPayload = 1388;

buffer rtpPacket(uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload) {
    std::string bytes(12, '\0');
    bytes[0] = static_cast<char>(0x80);
    bytes[1] = 96;
    bytes[2] = static_cast<char>(seq >> 8);
    bytes[3] = static_cast<char>(seq);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(ts >> (24 - 8 * i));
    bytes[11] = 41;
    bytes.append(payload.begin(), payload.end());
    return buffer(bytes.data(), bytes.size());
}

// One picture of `size` bytes as FU-A packets (single packet when it fits).
void addPicture(std::vector<buffer>& out, uint16_t& seq, uint32_t ts, uint8_t type, size_t size) {
    if (size <= kPayload) {
        std::vector<uint8_t> nal(size, 0x5A);
        nal[0] = static_cast<uint8_t>(0x60 | type);
        out.push_back(rtpPacket(seq++, ts, nal));
        return;
    }
    for (size_t at = 0; at < size; at += kPayload - 2) {
        const bool start = at == 0;
        const bool end = at + (kPayload - 2) >= size;
        std::vector<uint8_t> fu(std::min(kPayload - 2, size - at) + 2, 0x5A);
        fu[0] = 0x7C;
        fu[1] = static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type);
        out.push_back(rtpPacket(seq++, ts, fu));
    }
}

// 640x480 at about 500 kbit/s and 15 frames/s: 4 KB P pictures, a 16 KB IDR
// with its parameter sets every 30 pictures.
std::vector<buffer> callStream(int pictures, int* frames) {
    std::vector<buffer> packets;
    uint16_t seq = 1;
    for (int i = 0; i < pictures; ++i) {
        const uint32_t ts = static_cast<uint32_t>(i) * 6000;
        if (i % 30 == 0) {
            addPicture(packets, seq, ts, 7, 12);
            addPicture(packets, seq, ts, 8, 4);
            addPicture(packets, seq, ts, 5, 16000);
        } else {
            addPicture(packets, seq, ts, 1, 4000);
        }
    }
    *frames = pictures;
    return packets;
}

void BM_DepacketizeCallStream(benchmark::State& state) {
    int frames = 0;
    const std::vector<buffer> packets = callStream(300, &frames);
    size_t delivered = 0;
    for (auto _ : state) {
        zindrok::RTPDepacketizer depacketizer;
        depacketizer.setAnnexB(false);
        depacketizer.setOutput([&](uint32_t, size_t length, const uint8_t*) {
            delivered += length;
            return 0;
        });
        depacketizer.start();
        for (const buffer& p : packets) depacketizer.addRTPPacket(p);
        depacketizer.stop();
    }
    benchmark::DoNotOptimize(delivered);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DepacketizeCallStream)->Unit(benchmark::kMillisecond);

void BM_Rgb565(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    std::vector<uint8_t> yuv(static_cast<size_t>(w) * h * 3 / 2);
    for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = static_cast<uint8_t>(i * 7);
    zindrok::mformat::ImageDescriptor source;
    zindrok::mformat::describeImage(source, w, h, zindrok::mformat::kI420, false);
    source.plane1 = yuv.data();
    source.plane2 = yuv.data() + w * h;
    source.plane3 = yuv.data() + w * h * 5 / 4;
    zindrok::mformat::ImageDescriptor dest;
    zindrok::mformat::describeImage(dest, w, h, zindrok::mformat::kRgb565, true);
    for (auto _ : state) {
        zindrok::mformat::convertImage(source, dest);
        benchmark::DoNotOptimize(dest.buffer[0]);
    }
}
BENCHMARK(BM_Rgb565)->Args({480, 320})->Args({640, 480})->Unit(benchmark::kMicrosecond);

void BM_JitterBufferEnqueue(benchmark::State& state) {
    int frames = 0;
    const std::vector<buffer> packets = callStream(300, &frames);
    size_t delivered = 0;
    for (auto _ : state) {
        zindrok::JitterBuffer jitter;
        jitter.start([&](const buffer&) { ++delivered; });
        for (const buffer& p : packets) jitter.enqueue(p);
        jitter.stop();
    }
    benchmark::DoNotOptimize(delivered);
    state.counters["packets/s"] = benchmark::Counter(
        static_cast<double>(packets.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JitterBufferEnqueue)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    zindrok::log::initialize();
    zindrok::log::removeWriter("stdout");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    zindrok::log::uninit();
    return 0;
}
