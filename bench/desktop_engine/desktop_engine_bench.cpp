// The desktop engine bridge's two costs on the GUI thread: one settings
// setter (put and atomic save of "vcfg.xml", run on every window move), and
// the way of one event from postMessage on another thread to the page
// callback. Each reports p50 and p99 of single operations as counters.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "client_app/desktop/drivers/data_folder/desktop_data_folder.h"
#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/ui/vq_message_receiver.h"
#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace {

using namespace zindrok;
using Clock = std::chrono::steady_clock;

void report_percentiles(benchmark::State& state, std::vector<double> micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

// Settings files go to a fresh folder under the build folder's working
// directory, on the disk the program would use, found through the desktop's
// data-folder driver as in the program.
struct ScratchFolders {
    ScratchFolders() {
        root = std::filesystem::absolute("desktop_engine_bench_data");
        std::filesystem::remove_all(root);
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        driver::registerDriver(&dataFolder);
    }
    ~ScratchFolders() {
        driver::unregisterDriver(&dataFolder);
        std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
    vemba_pc::DesktopDataFolder dataFolder;
};

void BM_SettingsSetter(benchmark::State& state) {
    ScratchFolders folders;
    vemba_pc::DesktopConfig config;
    // A file of the usual size.
    config.set_skin_id(1);
    config.set_window_size(800, 600);
    config.set_device(vemba_pc::DesktopConfig::kVideo, 0, "Integrated Camera");
    std::vector<double> micros;
    int x = 0;
    for (auto _ : state) {
        ++x;
        auto start = Clock::now();
        config.set_window_position(x, x);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_percentiles(state, std::move(micros));
}
BENCHMARK(BM_SettingsSetter)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// One event at a time: the poster thread posts, the GUI thread's callback
// notes the time and releases the poster for the next event.
void BM_PostToPageCallback(benchmark::State& state) {
    constexpr int kEvents = 10000;
    int argc = 1;
    char name[] = "bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    messaging::MessageJingleThread::initialize();
    messaging::HandleTable::initialize();
    messaging::MessageRouter::initialize();
    vemba_pc::VembaEngine engine;
    vemba_pc::VQMessageReceiver receiver(&engine);
    uint32_t handle = messaging::HandleTable::getInstance()->createHandle(&receiver);
    messaging::MessageRouter::getInstance()->registerReceiver(messaging::endpoint::kUi, handle);

    std::mutex m;
    std::condition_variable cv;
    int delivered = 0;  // guarded by m
    std::vector<Clock::time_point> posted(kEvents), called(kEvents);
    engine.call.on_call_disconnecting = [&] {
        std::lock_guard<std::mutex> guard(m);
        called[delivered] = Clock::now();
        if (++delivered == kEvents) app.quit();
        cv.notify_all();
        return 0;
    };

    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(m);
            delivered = 0;
        }
        std::thread poster([&] {
            for (int i = 0; i < kEvents; ++i) {
                auto event =
                    std::make_shared<xmpp::CatalogueMessage<xmpp::event::CALL_DISCONNECTING_TYPE>>(
                        0);
                posted[i] = Clock::now();
                messaging::postMessage(messaging::endpoint::kUi, event);
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return delivered > i; });
            }
        });
        app.exec();
        poster.join();
    }
    std::vector<double> micros;
    for (int i = 0; i < kEvents; ++i)
        micros.push_back(std::chrono::duration<double, std::micro>(called[i] - posted[i]).count());
    report_percentiles(state, std::move(micros));

    messaging::MessageRouter::getInstance()->unregisterReceiverAll(handle);
    messaging::MessageRouter::shutdown();
    messaging::HandleTable::getInstance()->destroyHandle(handle);
    messaging::HandleTable::shutdown();
    messaging::MessageJingleThread::shutdown();
}
BENCHMARK(BM_PostToPageCallback)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
