// Cost of a message thread's services: a posted closure, a receiver message,
// and a timer started and cancelled, each in bursts that the thread works off
// before the next burst.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_jingle_thread.h"

namespace {

using namespace zindrok::messaging;

class BenchMessage : public SimpleMessage {
  public:
    BenchMessage() : SimpleMessage(30001, 1) {}
    MsgPtr clone() const override { return std::make_shared<BenchMessage>(); }
};

class BenchThread : public MessageJingleThread {
  public:
    BenchThread() : MessageJingleThread("BenchThread") {}
    void receiveJingleMessage(MsgPtr) override { ++received; }
    uint64_t received = 0;  // on the thread only
};

struct Running {
    Running() {
        zindrok::log::initialize();
        zindrok::log::removeWriter("stdout");
        MessageJingleThread::initialize();
        thread = MessageJingleThread::create<BenchThread>();
        thread->startThread();
    }
    ~Running() {
        thread->stopThread();
        thread.reset();
        MessageJingleThread::shutdown();
        zindrok::log::uninit();
    }
    // Returns once everything queued before has run.
    void drain() {
        std::promise<void> done;
        thread->post([&] { done.set_value(); });
        done.get_future().wait();
    }
    std::shared_ptr<BenchThread> thread;
};

void BM_PostClosure(benchmark::State& state) {
    Running running;
    uint64_t runs = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) running.thread->post([&runs] { ++runs; });
        running.drain();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PostClosure)->Arg(1)->Arg(1000);

void BM_PostMsgToReceiver(benchmark::State& state) {
    Running running;
    auto message = std::make_shared<BenchMessage>();
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) running.thread->PostMsg(message);
        running.drain();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PostMsgToReceiver)->Arg(1)->Arg(1000);

void BM_TimerStartCancel(benchmark::State& state) {
    Running running;
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) {
            running.thread->cancelTimer(running.thread->startTimer(60000, [] {}));
        }
        running.drain();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TimerStartCancel)->Arg(1)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
