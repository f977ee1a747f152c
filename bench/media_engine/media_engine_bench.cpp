// Cost of a request from the user interface as the state machine takes it: the
// media-engine manager's gate on the processor's side, then the media
// engine's dispatch with the main screen's handle and broadcast (the
// foreground request, which always broadcasts). 10,000 messages; the counters
// give the median and the 99th percentile per message in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/init/singleton.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/media_engine/media_engine.h"
#include "client_core/session/media_engine/ui_login_completed_state.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/media_engine_manager.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"
#include "tests/standins/account_standins.h"

namespace {

using namespace zindrok;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 10000;

void BM_GateHandleBroadcast(benchmark::State& state) {
    const std::string root = storage_test::makeUserFolders("/tmp/vemba_media_engine_bench_");
    storage_test::TestDataFolder folder;
    folder.data_home = root + "/data";
    driver::registerDriver(&folder);
    messaging::MessageJingleThread::initialize();
    messaging::HandleTable::initialize();
    messaging::MessageRouter::initialize();
    Singleton<xmpp::XmppConnectionManager>::createLock();
    Singleton<xmpp::MediaEngineManager>::createLock();
    xmpp::MediaEngineManager* manager = xmpp::MediaEngineManager::getInstance();
    session::setEngineHost(manager);
    std::shared_ptr<xmpp::MediaEngine> engine = manager->getMediaEngine();
    xmpp::UserInfo::getInstance()->setRegistered(true);
    // Neither thread runs: this thread stands in for both, one after the
    // other, as the messages would pass them.
    engine->setCurrentStateForTest(std::make_shared<xmpp::UILoginCompletedState>());

    std::vector<double> micros;
    micros.reserve(kMessages);
    for (auto _ : state) {
        auto request =
            std::make_shared<xmpp::CatalogueMessage<xmpp::message::PUT_APP_IN_FOREGROUND_TYPE>>(0);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(manager->filterMessage(request));
        engine->receiveJingleMessage(request);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        // The contact manager's stand-in keeps a list of its calls.
        account_test::StandIns::clearCalls();
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];

    session::setEngineHost(nullptr);
    Singleton<xmpp::MediaEngineManager>::destroyInstanceAndLock();
    Singleton<xmpp::XmppConnectionManager>::destroyInstanceAndLock();
    xmpp::UserInfo::shutdown();
    messaging::MessageRouter::shutdown();
    messaging::HandleTable::shutdown();
    messaging::MessageJingleThread::shutdown();
    driver::unregisterDriver(&folder);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_GateHandleBroadcast)->Iterations(kMessages)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
