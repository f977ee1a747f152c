// Dragging the phone-skinned window: each mouse step moves the window, whose
// move handler saves its position in "vcfg.xml" at once. One step must stay
// within a frame at 60 Hz (16 ms) so the window follows the mouse. Reports
// p50 and p99 of single steps over 200-step drags. Runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QMouseEvent>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "client_app/desktop/drivers/data_folder/desktop_data_folder.h"
#include "client_app/desktop/ui/kit/kit_resources.h"
#include "client_app/desktop/ui/kit/vq_skinned_dialog.h"
#include "client_core/common/driver/driver_registry.h"

namespace {

using Clock = std::chrono::steady_clock;

void send(QWidget* window, QEvent::Type type, QPoint global, Qt::MouseButton button,
          Qt::MouseButtons held) {
    QMouseEvent event(type, window->mapFromGlobal(global), global, button, held, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

void BM_PhoneWindowDrag(benchmark::State& state) {
    const std::filesystem::path root = std::filesystem::absolute("desktop_kit_bench_data");
    std::filesystem::remove_all(root);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    zindrok::vemba_pc::DesktopDataFolder data_folder;
    zindrok::driver::registerDriver(&data_folder);
    vemba_qt::init_kit_resources();
    {
        vemba_qt::VQSkinnedDialog window(1, nullptr, nullptr);
        window.setGeometry(100, 100, 375, 735);
        window.show();
        QApplication::processEvents();
        std::vector<double> micros;
        for (auto _ : state) {
            QPoint mouse = window.pos() + QPoint(187, 60);
            send(&window, QEvent::MouseButtonPress, mouse, Qt::LeftButton, Qt::LeftButton);
            for (int step = 0; step < 200; ++step) {
                mouse += QPoint(step % 2 == 0 ? 1 : -1, 1);
                const auto start = Clock::now();
                send(&window, QEvent::MouseMove, mouse, Qt::NoButton, Qt::LeftButton);
                QApplication::processEvents();  // the move event, and its save
                micros.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            send(&window, QEvent::MouseButtonRelease, mouse, Qt::LeftButton, Qt::NoButton);
        }
        std::sort(micros.begin(), micros.end());
        auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
    }
    zindrok::driver::unregisterDriver(&data_folder);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_PhoneWindowDrag)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
