// The render widget's work per remote frame on the GUI thread: the copy into
// its buffer, the turn, the scaled drawing into the canvas and the label's
// repaint. Target: a 640x480 frame composed into 800x600 under 8 ms.
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdint>
#include <vector>

#include "client_app/desktop/drivers/video/render/win_renderer.h"
#include "client_base/log/vemba_log.h"

namespace {

using zindrok::video::WinRenderer;

// args: frame width and height, widget width and height, active with a preview
void BM_RenderRemoteFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    WinRenderer renderer;
    renderer.setFixedSize(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    renderer.show();
    QApplication::processEvents();
    std::vector<uint8_t> remote(static_cast<size_t>(w) * h * 2);
    for (size_t i = 0; i < remote.size(); ++i) remote[i] = static_cast<uint8_t>(i * 7);
    if (state.range(4) != 0) {
        renderer.setActive(true);
        std::vector<uint8_t> local(static_cast<size_t>(w) * h * 3, 0x80);
        renderer.renderLocal(local.data(), w, h, w * 3);
    }
    for (auto _ : state) {
        // On the GUI thread the composition runs inside render.
        renderer.render(remote.data(), w, h, w * 2);
    }
    state.SetLabel(renderer.mainRect().isNull() ? "nothing drawn" : "drawn");
}
BENCHMARK(BM_RenderRemoteFrame)
    ->ArgNames({"w", "h", "W", "H", "inset"})
    ->Args({640, 480, 800, 600, 0})
    ->Args({640, 480, 800, 600, 1})
    ->Args({480, 320, 800, 600, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    zindrok::log::initialize();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zindrok::log::uninit();
    return 0;
}
