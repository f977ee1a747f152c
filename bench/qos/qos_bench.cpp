// XOR parity over full-size media payloads, loss tracking across a peer's
// jump of half the 16-bit sequence space, one pacing cycle with full queues,
// and a synchronous front-end call's round trip through the poll thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client_core/common/network/network_service.h"
#include "client_core/common/qos/FECPktEncoder.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/qos/RateController.h"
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
        packets.push_back(
            MediaPacket::create(QC_STREAM_VIDEO, payload.data(), payload.size(), s, s * 33, 0));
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

// Sends go nowhere: the cycle's own cost is measured.
class NullImpl : public zindrok::network::QCChannelImplBase {
  public:
    using QCChannelImplBase::QCChannelImplBase;
    bool is_lower_end() override { return true; }
};

void BM_PacingCycleWithFullQueues(benchmark::State& state) {
    auto stub = zindrok::network::QCStubChannel::create(nullptr);
    stub->set_impl(std::make_shared<NullImpl>(stub, nullptr));
    auto rc = RateController::create(nullptr, stub);
    rc->init_stream(QC_STREAM_AUDIO, QC_DIR_SEND, 0, 0);
    rc->init_stream(QC_STREAM_VIDEO, QC_DIR_SEND, 0, 0);
    rc->set_int_param(QC_PARAM_SEND_RATE, 150000);
    std::string audio(60, 'a'), video(1200, 'v');
    uint64_t seq = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Keep both queues full: a cycle takes at most 3000 bytes of video.
        while (rc->stream(QC_STREAM_VIDEO, QC_DIR_SEND)->send_queue().size() < 64) {
            ++seq;
            rc->enqueue(
                MediaPacket::create(QC_STREAM_VIDEO, video.data(), video.size(), seq, 0, 0));
            rc->enqueue(
                MediaPacket::create(QC_STREAM_AUDIO, audio.data(), audio.size(), seq, 0, 0));
        }
        rc->net_stat()->set_rate(150000);
        state.ResumeTiming();
        rc->check_to_send();
    }
    rc->stop();
    stub->close();
}
BENCHMARK(BM_PacingCycleWithFullQueues);

void BM_SyncCallRoundTrip(benchmark::State& state) {
    auto service = zindrok::network::network_service::create(64, 64, 0, 0);
    if (!service || !service->start()) {
        state.SkipWithError("no network service");
        return;
    }
    auto stub = zindrok::network::QCStubChannel::create(service);
    auto qc = QOSController::create(service, stub);
    for (auto _ : state) benchmark::DoNotOptimize(qc->is_fec_enabled());
    qc.reset();
    service->stop();
    service->join();
}
BENCHMARK(BM_SyncCallRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
