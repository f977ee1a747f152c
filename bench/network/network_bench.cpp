// The network service's hand-over costs: handlers posted from another thread
// (throughput, and latency at fixed rates) and a UDP echo of 2000-byte
// datagrams over loopback through two datagram sockets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "client_base/pr/runtime.h"
#include "client_core/common/network/datagram_socket.h"
#include "client_core/common/network/network_service.h"

namespace {

using zindrok::network::buffer;
using zindrok::network::buffers;
using zindrok::network::datagram_socket;
using zindrok::network::network_service;
using steady = std::chrono::steady_clock;

// The process's service, started once for all benchmarks.
std::shared_ptr<network_service> service() {
    static std::shared_ptr<network_service> s = [] {
        zindrok::pr::initialize();
        zindrok::network::initialize();
        return network_service::get_instance();
    }();
    return s;
}

// Waits until `count` reaches `target`.
void wait_for(std::atomic<int64_t>& count, int64_t target) {
    while (count.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

void BM_PostThroughput(benchmark::State& state) {
    auto s = service();
    const int batch = static_cast<int>(state.range(0));
    std::atomic<int64_t> ran{0};
    int64_t posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            s->post([&ran] { ran.fetch_add(1, std::memory_order_release); });
        }
        posted += batch;
        wait_for(ran, posted);
    }
    state.SetItemsProcessed(posted);
}
BENCHMARK(BM_PostThroughput)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();

// Posts at a fixed rate for 200 ms per iteration and reports how long each
// handler waited between its post and its run.
void BM_PostLatencyAtRate(benchmark::State& state) {
    auto s = service();
    const int64_t rate = state.range(0);
    const int64_t per_iteration = rate / 5;
    const auto gap = std::chrono::nanoseconds(1'000'000'000 / rate);
    std::vector<int64_t> latencies_ns;  // poll thread writes, read after each iteration
    latencies_ns.reserve(static_cast<size_t>(per_iteration) * 8);
    std::atomic<int64_t> ran{0};
    int64_t posted = 0;
    for (auto _ : state) {
        auto next = steady::now();
        for (int64_t i = 0; i < per_iteration; ++i) {
            while (steady::now() < next) {
            }
            const auto sent = steady::now();
            s->post([&, sent] {
                latencies_ns.push_back((steady::now() - sent).count());
                ran.fetch_add(1, std::memory_order_release);
            });
            next += gap;
        }
        posted += per_iteration;
        wait_for(ran, posted);
    }
    std::sort(latencies_ns.begin(), latencies_ns.end());
    auto at = [&](double q) {
        return latencies_ns.empty()
                   ? 0.0
                   : latencies_ns[static_cast<size_t>(q * (latencies_ns.size() - 1))] / 1000.0;
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = at(1.0);
    state.SetItemsProcessed(posted);
}
BENCHMARK(BM_PostLatencyAtRate)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Round trips of 2000-byte datagrams: this thread sends through one socket,
// the other socket echoes each datagram back from the poll thread.
void BM_UdpEcho2000(benchmark::State& state) {
    auto s = service();
    std::shared_ptr<datagram_socket> echo, client;
    {
        std::mutex m;
        std::condition_variable cv;
        bool made = false;
        s->post([&] {
            echo = datagram_socket::create(s, 0x7F000001u, 0);
            client = datagram_socket::create(s, 0x7F000001u, 0);
            std::lock_guard<std::mutex> lock(m);
            made = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return made; });
    }
    if (!echo || !client) {
        state.SkipWithError("cannot bind the sockets");
        return;
    }
    std::weak_ptr<datagram_socket> echo_weak = echo;
    echo->async_receive([echo_weak](const buffer& b, unsigned ip, unsigned short port) {
        if (auto e = echo_weak.lock()) e->async_send(buffers(b), ip, port);
    });
    std::atomic<int64_t> echoed{0};
    client->async_receive([&echoed](const buffer& b, unsigned, unsigned short) {
        if (b.size() == 2000) echoed.fetch_add(1, std::memory_order_release);
    });
    unsigned short echo_port = 0;
    {
        std::atomic<bool> known{false};
        s->post([&] {
            echo_port = echo->local_port();
            known = true;
        });
        while (!known) std::this_thread::yield();
    }
    const buffers payload(buffer(2000));
    int64_t sent = 0;
    for (auto _ : state) {
        client->async_send(payload, 0x7F000001u, echo_port);
        ++sent;
        // A datagram lost on loopback is sent again after a second.
        const auto give_up = steady::now() + std::chrono::seconds(1);
        while (echoed.load(std::memory_order_acquire) < sent && steady::now() < give_up) {
        }
        if (echoed.load() < sent) echoed.store(sent);
    }
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * 2 * 2000);
    echo->close();
    client->close();
    echo.reset();
    client.reset();
}
BENCHMARK(BM_UdpEcho2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
