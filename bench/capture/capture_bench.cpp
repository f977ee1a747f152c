// One camera sample through the capture library's frame hand-off: the copy in
// SampleCB (rows turned to bottom first) and processPixels into the driver's
// buffer, as the camera driver asks for it (red and blue exchanged). The
// streaming thread does this for every frame; it should stay well under 1 ms
// at 640x480.
#include <benchmark/benchmark.h>

#include <vector>

#include "client_app/desktop/drivers/video/capture/videoinput/process_pixels.h"
#include "client_app/desktop/drivers/video/capture/videoinput/sample_grabber_callback.h"
#include "client_app/desktop/drivers/video/capture/videoinput/video_input_device.h"

namespace {

using namespace zindrok::video;

class DriverBuffer : public CapturerCB {
  public:
    explicit DriverBuffer(size_t bytes) : frame_(bytes) {}
    bool needSwapRB() override { return true; }
    bool needFlip() override { return false; }
    bool shouldRunCallBack() override { return true; }
    unsigned char* frameBuffer() override { return frame_.data(); }
    bool frameReady() override {
        benchmark::DoNotOptimize(frame_.data());
        return true;
    }
    bool threadStarted() override { return true; }

  private:
    std::vector<unsigned char> frame_;
};

void BM_SampleThroughCopyAndProcessPixels(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    std::vector<uint8_t> sample(bytes);
    for (size_t i = 0; i < bytes; ++i) sample[i] = static_cast<uint8_t>(i * 7);

    videoInputDevice device;
    device.setSize(width, height);
    DriverBuffer driver(bytes);
    SampleGrabberCallback* callback = device.sgCallback.get();
    callback->device = &device;
    callback->enabled = true;
    callback->m_capturer_cb = &driver;
    for (auto _ : state) {
        callback->SampleCB(0.0, sample.data(), sample.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SampleThroughCopyAndProcessPixels)
    ->Args({640, 480})
    ->Args({352, 288})
    ->Unit(benchmark::kMicrosecond);

void BM_ProcessPixels(benchmark::State& state) {
    const int width = 640;
    const int height = 480;
    const bool swap = state.range(0) != 0;
    const bool flip = state.range(1) != 0;
    std::vector<unsigned char> source(static_cast<size_t>(width) * height * 3, 0x5A);
    std::vector<unsigned char> destination(source.size());
    for (auto _ : state) {
        processPixels(source.data(), destination.data(), width, height, swap, flip);
        benchmark::DoNotOptimize(destination.data());
    }
}
BENCHMARK(BM_ProcessPixels)
    ->ArgNames({"swap", "flip"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
