// XOR parity over full-size media payloads, and loss tracking across a
// peer's jump of half the 16-bit sequence space.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client_core/common/qos/FECPktEncoder.h"
#include "client_core/common/qos/StreamStat.h"

namespace {

using namespace zindrok::qos;

constexpr size_t kPayload = 1400;

void BM_XorBytes1400(benchmark::State& state) {
    std::vector<uint8_t> dst(kPayload, 0x5A), src(kPayload, 0xA5);
    for (auto _ : state) {
        xor_bytes(dst.data(), src.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_XorBytes1400);

void BM_FecGroupOf5x1400(benchmark::State& state) {
    std::vector<MediaPacket::ptr> packets;
    std::string payload(kPayload, 'x');
    for (uint64_t s = 1; s <= 5; ++s)
        packets.push_back(MediaPacket::create(QC_STREAM_VIDEO, payload.data(), payload.size(), s,
                                              s * 33, 0));
    FECPktEncoder encoder(QC_STREAM_VIDEO_FEC);
    for (auto _ : state) {
        encoder.reset();
        for (const auto& p : packets) encoder.add(p);
        benchmark::DoNotOptimize(encoder.finish());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 5 * kPayload);
}
BENCHMARK(BM_FecGroupOf5x1400);

void BM_LossTrackingAcross32kGap(benchmark::State& state) {
    for (auto _ : state) {
        auto stat = StreamStat::create(QC_STREAM_VIDEO, QC_DIR_RECV, nullptr, nullptr);
        stat->on_recv(1, 1, 1000);
        stat->on_recv(2, 32769, 1000);
        benchmark::DoNotOptimize(stat->m_lost_count);
    }
}
BENCHMARK(BM_LossTrackingAcross32kGap);

}  // namespace

BENCHMARK_MAIN();
