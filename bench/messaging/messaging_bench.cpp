// Cost of the message bus: posting through the router's dispatcher thread to
// one receiver, as latency of a single round and as sustained throughput.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_router.h"

namespace {

using namespace zindrok::messaging;

class BenchMessage : public SimpleMessage {
  public:
    explicit BenchMessage(uint64_t sequence = 0) : SimpleMessage(30001, sequence) {}
    MsgPtr clone() const override { return std::make_shared<BenchMessage>(sequence()); }
};

class CountingReceiver : public MessageReceiver {
  public:
    void receive(MsgPtr) override {
        std::lock_guard<std::mutex> guard(m);
        ++received;
        cv.notify_all();
    }
    void await(uint64_t count) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return received >= count; });
    }
    std::mutex m;
    std::condition_variable cv;
    uint64_t received = 0;
};

struct Bus {
    Bus() {
        zindrok::log::initialize();
        zindrok::log::removeWriter("stdout");
        MessageJingleThread::initialize();
        HandleTable::initialize();
        MessageRouter::initialize();
        handle = HandleTable::getInstance()->createHandle(&receiver);
        MessageRouter::getInstance()->registerReceiver("ui", handle);
    }
    ~Bus() {
        MessageRouter::getInstance()->unregisterReceiverAll(handle);
        MessageRouter::shutdown();
        HandleTable::getInstance()->destroyHandle(handle);
        HandleTable::shutdown();
        MessageJingleThread::shutdown();
        zindrok::log::uninit();
    }
    CountingReceiver receiver;
    uint32_t handle;
};

// One post, waiting for its delivery each time.
void BM_PostToReceiveLatency(benchmark::State& state) {
    Bus bus;
    auto message = std::make_shared<BenchMessage>(1);
    uint64_t sent = 0;
    for (auto _ : state) {
        MessageRouter::getInstance()->postMessage("ui", message);
        bus.receiver.await(++sent);
    }
}
BENCHMARK(BM_PostToReceiveLatency);

// Posts in bursts of state.range(0), waiting for the whole burst.
void BM_PostThroughput(benchmark::State& state) {
    Bus bus;
    auto message = std::make_shared<BenchMessage>(1);
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) {
            MessageRouter::getInstance()->postMessage("ui", message);
        }
        sent += state.range(0);
        bus.receiver.await(sent);
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_PostThroughput)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
