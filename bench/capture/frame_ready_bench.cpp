// The camera driver's work per frame on the streaming thread (frameReady):
// the crop turned by the rotation, the 3:2 downscale where the sizes ask for
// it, the conversion to I420 into the ring buffer and the preview's copy.
// Target: under 2 ms for 640x480 -> 480x320 and 352x288 -> 192x128.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_app/desktop/drivers/data_folder/desktop_data_folder.h"
#include "client_app/desktop/drivers/video/capture/frame_conversion.h"
#include "client_app/desktop/drivers/video/capture/win_capturer.h"
#include "client_app/desktop/drivers/video/capture/win_capturer_cb.h"
#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/media/mformat/frame_receiver.h"
#include "platform/camera/synthetic/synthetic_camera.h"

namespace {

using namespace zindrok::video;

constexpr uint32_t kI420 = 0x30323449;

// A ring of one buffer that is always free: only the driver's work counts.
class OneBufferRing : public FrameReceiver {
  public:
    explicit OneBufferRing(size_t bytes) : buffer_(bytes) {}
    int lockBufferForWrite(int, uint8_t* index, int64_t*) override {
        *index = 0;
        return 0;
    }
    int getBufferInfo(uint8_t, void** data) override {
        *data = buffer_.data();
        return 0;
    }
    int setBufferTimestamp(uint8_t, int64_t) override { return 0; }
    int releaseWriteBuffer(uint8_t) override {
        benchmark::DoNotOptimize(buffer_.data());
        return 0;
    }

  private:
    std::vector<uint8_t> buffer_;
};

FrameArray frame(size_t bytes) {
    FrameArray f(new unsigned char[bytes]);
    for (size_t i = 0; i < bytes; ++i) f[i] = static_cast<unsigned char>(i * 13 + (i >> 9));
    return f;
}

// args: camera width, camera height, largest encode width and height, rotation
void BM_FrameReady(benchmark::State& state) {
    const int cameraW = static_cast<int>(state.range(0));
    const int cameraH = static_cast<int>(state.range(1));
    const unsigned encodeW = static_cast<unsigned>(state.range(2));
    const unsigned encodeH = static_cast<unsigned>(state.range(3));
    const int rotation = static_cast<int>(state.range(4));

    // A camera of that size, for the driver's geometry.
    const std::string folder = std::filesystem::temp_directory_path() / "vemba_frame_ready_bench";
    std::filesystem::create_directories(folder);
    const std::string clip = folder + "/clip.bgr";
    {
        std::vector<char> bytes(static_cast<size_t>(cameraW) * cameraH * 3, 0x40);
        FILE* f = std::fopen(clip.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            state.SkipWithError("cannot write the camera's clip");
            if (f != nullptr) std::fclose(f);
            return;
        }
        std::fclose(f);
    }
    vemba::camera::SyntheticDevice device;
    device.file = clip;
    device.width = cameraW;
    device.height = cameraH;
    WinCapturer capturer(
        true, std::make_shared<vemba::camera::SyntheticCameraSystem>(std::vector{device}));
    OneBufferRing ring(static_cast<size_t>(encodeW) * encodeH * 3 / 2);
    capturer.setRotation(rotation);
    if (!capturer.init(CapturerParams{&ring, kI420, 0, encodeW, encodeH})) {
        state.SkipWithError("the camera driver's init failed");
        return;
    }
    const FrameGeometry g = capturer.geometry();
    const size_t cameraBytes = static_cast<size_t>(g.cameraWidth) * g.cameraHeight * 3;
    const size_t cropBytes = static_cast<size_t>(g.cropWidth) * g.cropHeight * 3;
    const size_t encodeBytes = static_cast<size_t>(g.encodeWidth) * g.encodeHeight * 3;
    FrameArray source = frame(cameraBytes), latest = frame(cameraBytes);
    FrameArray display = frame(encodeBytes);
    FrameArray crop = cropBytes == encodeBytes ? display : frame(cropBytes);
    std::mutex latestMutex;
    // The callback object as the driver's init builds it.
    WinCapturerCB callback(
        &source, &crop, &display, true, false, &ring,
        [&](FrameArray& s, FrameArray& c, FrameArray& d) { capturer.cropRotate0(s, c, d); },
        [&](FrameArray& s, FrameArray& c, FrameArray& d) { capturer.cropRotate270(s, c, d); },
        [](int w, int h, const unsigned char* rgb, unsigned char* i420) {
            return rgb24ToI420(w, h, rgb, i420);
        });
    callback.setEncodeSize(static_cast<int>(g.encodeWidth), static_cast<int>(g.encodeHeight));
    const bool transposed = capturer.transposesCrop();
    callback.setTransposeCrop(transposed);
    callback.setLatestFrame(&latest, &latestMutex, cameraBytes);
    for (auto _ : state) {
        if (!callback.frameReady()) {
            state.SkipWithError("frameReady failed");
            break;
        }
    }
    capturer.uninit();
    state.SetLabel(std::to_string(g.cameraWidth) + "x" + std::to_string(g.cameraHeight) + " -> " +
                   std::to_string(g.encodeWidth) + "x" + std::to_string(g.encodeHeight) +
                   (transposed ? " transposed" : " straight"));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FrameReady)
    ->ArgNames({"camW", "camH", "encW", "encH", "rot"})
    ->Args({640, 480, 480, 320, 0})
    ->Args({640, 480, 480, 320, 90})
    ->Args({352, 288, 192, 128, 0})
    ->Args({352, 288, 192, 128, 90})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The driver reads its stored camera from the desktop settings: keep them
    // out of the user's folders.
    char home[] = "/tmp/vemba_frame_ready_homeXXXXXX";
    if (mkdtemp(home) == nullptr) return 1;
    setenv("XDG_DATA_HOME", home, 1);
    setenv("XDG_CONFIG_HOME", home, 1);
    zindrok::pr::initialize();
    zindrok::log::initialize([](const std::string& key) {
        return key == "log.config" ? std::string("all=error,writer=stderr") : std::string();
    });
    zindrok::vemba_pc::DesktopDataFolder dataFolder;
    zindrok::driver::registerDriver(&dataFolder);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zindrok::driver::unregisterDriver(&dataFolder);
    zindrok::log::uninit();
    zindrok::pr::shutdown();
    std::filesystem::remove_all(home);
    return 0;
}
