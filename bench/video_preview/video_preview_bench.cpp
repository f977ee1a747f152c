// The video call page's 40 ms preview tick with the camera driver over the
// synthetic camera and the renderer widget, at 640 x 480 and 1280 x 720: one
// tick must stay under 4 ms, and while the tick runs on its timer the GUI
// event loop must answer within 20 ms (p99 of a 10 ms probe's lateness).
// Reports p50 and p99 in microseconds. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "client_app/desktop/drivers/data_folder/desktop_data_folder.h"
#include "client_app/desktop/drivers/video/capture/frame_ring_test_support.h"
#include "client_app/desktop/drivers/video/capture/win_capturer.h"
#include "client_app/desktop/drivers/video/render/win_renderer.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/kit_resources.h"
#include "client_app/desktop/ui/pages/vq_calling_session.h"
#include "client_app/desktop/ui/pages/vq_video_call_page.h"
#include "client_core/common/driver/driver_registry.h"
#include "platform/camera/synthetic/synthetic_camera.h"
#include "platform/camera/synthetic/synthetic_camera_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kI420 = 0x30323449;

double at(std::vector<double>& values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * (values.size() - 1))];
}

void BM_PreviewTick(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    vemba::camera::MarkedFrameFile file(width, height, 4);
    zindrok::video::TestFrameRing ring(4, static_cast<size_t>(width) * height * 3 / 2);
    zindrok::vemba_pc::VembaEngine engine;
    auto capturer = std::make_unique<zindrok::video::WinCapturer>(
        true, std::make_shared<vemba::camera::SyntheticCameraSystem>(
                  std::vector<vemba::camera::SyntheticDevice>{file.device()}));
    if (!capturer->init(zindrok::video::CapturerParams{
            &ring, kI420, 0, static_cast<unsigned>(width), static_cast<unsigned>(height)}) ||
        !capturer->start()) {
        state.SkipWithError("the synthetic camera did not start");
        return;
    }
    auto* renderer = new zindrok::video::WinRenderer();
    engine.capturer = capturer.get();
    engine.renderer = renderer;
    vemba_qt::VQCallingSession session;
    {
        vemba_qt::VQVideoCallPage page(&engine, &session, nullptr);
        page.resize(454, 682);
        page.show();
        engine.call.video_sending = true;
        page.handle_2way_video_in_progress("Peer",
                                           zindrok::xmpp::MediaSessionPayload::DIRECTION_BOTH);
        // Let frames arrive.
        QElapsedTimer warm;
        warm.start();
        while (warm.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 10);

        std::vector<double> ticks;
        std::vector<double> lag;
        for (auto _ : state) {
            const auto start = Clock::now();
            page.updateRenderTimer();
            ticks.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        // The event loop with the page's own 40 ms timer running.
        QTimer probe;
        auto last = Clock::now();
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            lag.push_back(std::max(
                0.0, std::chrono::duration<double, std::micro>(now - last).count() - 10000));
            last = now;
        });
        probe.start(10);
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 50);
        probe.stop();
        page.stop_render_timer();
        state.counters["tick_p50_us"] = at(ticks, 0.50);
        state.counters["tick_p99_us"] = at(ticks, 0.99);
        if (!lag.empty()) state.counters["lag_p99_us"] = at(lag, 0.99);
    }
    // The page gave the renderer back.
    delete renderer;
    capturer->stop();
    capturer->uninit();
}
BENCHMARK(BM_PreviewTick)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::filesystem::path root = std::filesystem::absolute("video_preview_bench_data");
    std::filesystem::remove_all(root);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    QApplication app(argc, argv);
    zindrok::vemba_pc::DesktopDataFolder data_folder;
    zindrok::driver::registerDriver(&data_folder);
    vemba_qt::init_kit_resources();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zindrok::driver::unregisterDriver(&data_folder);
    std::filesystem::remove_all(root);
    return 0;
}
