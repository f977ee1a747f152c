// Costs of the loop's queue: posting and dispatching, delayed posts with
// their clear, and a synchronous send's round trip.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "stack/loop/loop.h"

namespace stack::loop {
namespace {

class Counter : public Handler {
  public:
    ~Counter() override { detachFromLoops(); }
    void onItem(Item&) override { count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int64_t> count{0};
};

struct Payload : ItemData {
    int64_t value = 0;
};

// Post from this thread, dispatched on the loop's thread; the time per item
// includes the dispatch (the batch is drained with a send at the end).
void BM_PostAndDispatch(benchmark::State& state) {
    Loop loop("BenchPost");
    Counter counter;
    loop.start();
    const int64_t batch = state.range(0);
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i) loop.post(&counter, 1, std::make_unique<Payload>());
        loop.send(&counter);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndDispatch)->Arg(1)->Arg(1000);

// Only the poster's side: queue into a loop that is not running, then clear.
void BM_PostOnly(benchmark::State& state) {
    Loop loop("BenchQueue");
    Counter counter;
    const int64_t batch = state.range(0);
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i) loop.post(&counter, 1);
        loop.clear(&counter);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostOnly)->Arg(1000);

// A timer's life when it is cancelled: one delayed post and its clear, with
// `pending` other delayed items queued.
void BM_DelayedPostAndClear(benchmark::State& state) {
    Loop loop("BenchDelayed");
    Counter other, timer;
    for (int64_t i = 0; i < state.range(0); ++i) loop.postDelayed(60000 + i, &other, 2);
    for (auto _ : state) {
        loop.postDelayed(30000, &timer, 1);
        loop.clear(&timer, 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DelayedPostAndClear)->Arg(0)->Arg(100);

// Delayed posts that come due at once, dispatched on the loop's thread.
void BM_DelayedDispatch(benchmark::State& state) {
    Loop loop("BenchDue");
    Counter counter;
    loop.start();
    const int64_t batch = state.range(0);
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i) loop.postDelayed(0, &counter, 1);
        loop.send(&counter);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_DelayedDispatch)->Arg(1000);

void BM_SendRoundTrip(benchmark::State& state) {
    Loop loop("BenchSend");
    Counter counter;
    loop.start();
    for (auto _ : state) loop.send(&counter);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendRoundTrip);

}  // namespace
}  // namespace stack::loop

BENCHMARK_MAIN();
