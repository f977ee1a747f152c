// Cost of a log call: disabled (only the mask test) and enabled through the
// file and the memory writers. Run: build/bench/log/log_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "client_base/log/vemba_log.h"

namespace {

using namespace zindrok;

// Logging with only the named writer (the memory writer or a file).
class OnlyWriter {
  public:
    explicit OnlyWriter(bool file) {
        log::initialize();
        log::removeWriter("stdout");
        if (file) {
            char tmpl[] = "/tmp/vemba_bench_XXXXXX";
            dir_ = mkdtemp(tmpl);
            log::removeWriter("MemWriter");
            log::addWriter(dir_ + "/log.txt");
        }
    }
    ~OnlyWriter() {
        log::uninit();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

  private:
    std::string dir_;
};

void BM_DisabledLogCall(benchmark::State& state) {
    OnlyWriter writer(false);
    int i = 0;
    for (auto _ : state) {
        ZK_LOG_DEBUG(messaging, "message %d to %s", ++i, "jingle");
        benchmark::DoNotOptimize(i);
    }
}
BENCHMARK(BM_DisabledLogCall);

void BM_EnabledCallToMemoryWriter(benchmark::State& state) {
    OnlyWriter writer(false);
    int i = 0;
    for (auto _ : state) ZK_LOG_WARN(messaging, "message %d to %s", ++i, "jingle");
}
BENCHMARK(BM_EnabledCallToMemoryWriter);

void BM_EnabledCallToFileWriter(benchmark::State& state) {
    OnlyWriter writer(true);
    int i = 0;
    for (auto _ : state) ZK_LOG_WARN(messaging, "message %d to %s", ++i, "jingle");
}
BENCHMARK(BM_EnabledCallToFileWriter);

}  // namespace

BENCHMARK_MAIN();
