// The statistics collector under a call's load: four threads post 1,000 items
// a second each while a fifth counts the bytes of 2,000 packets a second.
// Measured: the poll thread's time per item line built and sent (a burst of
// items posted, divided over the items; target under 20 us, median of the
// repetitions) and the cost of one traffic count (target under 200 ns).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/common/stats_collector/stats_collector_test_support.h"
#include "client_core/common/util/global_config.h"

namespace {

using zindrok::stats_collector;
using steady = std::chrono::steady_clock;

// Runs `fn` on the poll thread and waits for it.
void on_poll(const std::function<void()>& fn) {
    std::promise<void> done;
    zindrok::network::network_service::get_instance()->post([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

// The collector, started against a loopback listener that never reads (the
// kernel drops what does not fit), with a call's data active.
std::shared_ptr<stats_collector> collector() {
    static std::shared_ptr<stats_collector> s = [] {
        zindrok::pr::initialize();
        zindrok::log::initialize();
        zindrok::log::removeWriter("stdout");
        zindrok::network::initialize();
        static zindrok::stats_testing::udp_listener server;
        auto config = std::make_shared<zindrok::config::PTreeConfig>();
        config->set("stats_collector.server", "127.0.0.1");
        config->set("stats_collector.port", std::to_string(server.port()));
        zindrok::util::GlobalConfig::getInstance()->setConfig(config);
        stats_collector::initialize_singleton();
        auto c = stats_collector::get_instance();
        c->reset();
        c->set_uid("bench-user");
        c->set_name("Bench User");
        c->start();
        c->start_call_data("call-1", "peer@vemba.test", zindrok::call_data::caller, "4242");
        on_poll([] {});
        on_poll([] {});  // the lookup's answer has run
        return c;
    }();
    return s;
}

// Four item posters at 1,000 a second each and one byte counter at 2,000 a second.
class call_load {
  public:
    call_load() {
        auto c = collector();
        for (int i = 0; i < 4; ++i) {
            threads_.emplace_back(
                [this, c] { paced(1000, [c] { c->log_time("time_nego_succ", ""); }); });
        }
        threads_.emplace_back([this, c] {
            uint32_t n = 0;
            paced(2000, [c, &n] { c->add_sent_bytes(1200, (++n & 1) != 0); });
        });
    }
    ~call_load() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }

  private:
    template <typename Fn>
    void paced(int per_second, Fn fn) {
        const auto gap = std::chrono::nanoseconds(1'000'000'000 / per_second);
        auto next = steady::now();
        while (!stop_) {
            fn();
            next += gap;
            std::this_thread::sleep_until(next);
        }
    }
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void BM_ItemLineBuiltAndSent(benchmark::State& state) {
    auto c = collector();
    call_load load;
    constexpr int kBurst = 100;
    for (auto _ : state) {
        const auto start = steady::now();
        for (int i = 0; i < kBurst; ++i) {
            c->log_to_server(stats_collector::info, "make_call=1", "");
        }
        on_poll([] {});
        const std::chrono::duration<double> spent = steady::now() - start;
        state.SetIterationTime(spent.count() / kBurst);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ItemLineBuiltAndSent)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_AddSentBytes(benchmark::State& state) {
    auto c = collector();
    call_load load;
    uint32_t n = 0;
    for (auto _ : state) c->add_sent_bytes(1200, (++n & 1) != 0);
    benchmark::DoNotOptimize(c->get_traffic());
}
BENCHMARK(BM_AddSentBytes)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
