// Packing a day's log as "logsend" does: a generated 128 MiB log is gzipped
// and encrypted into the packed file. The target is 20 MiB/s or more while
// the resident memory grows by less than 2 MiB (counter rss_growth_KiB: the
// peak during the pack over the size before it).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "client_core/common/util/logreporter/log_pack.h"

namespace {

constexpr size_t kLogBytes = 128u << 20;

// Log lines with a counter and words from a cheap generator, about as
// compressible as a real debug log.
bool writeLog(const std::string& path) {
    static const char* const kWords[] = {"jingle",   "network", "send",   "receive",
                                         "stanza",   "ice",     "cand",   "timeout",
                                         "presence", "rtp",     "0x1f3a", "ok"};
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    uint32_t x = 12345;
    size_t written = 0;
    char line[256];
    for (uint64_t n = 1; written < kLogBytes; ++n) {
        int len = std::snprintf(line, sizeof line, "2026-01-01 %02u:%02u:%02u.%03u DEBUG [%llu]",
                                unsigned(n / 3600000 % 24), unsigned(n / 60000 % 60),
                                unsigned(n / 1000 % 60), unsigned(n % 1000),
                                static_cast<unsigned long long>(n));
        for (int w = 0; w < 8; ++w) {
            x = x * 1103515245u + 12345u;
            len += std::snprintf(line + len, sizeof line - len, " %s", kWords[(x >> 16) % 12]);
        }
        line[len++] = '\n';
        written += std::fwrite(line, 1, static_cast<size_t>(len), f);
    }
    return std::fclose(f) == 0;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value;
    while (in >> key) {
        if (key == std::string(field) + ":" && in >> value) return value;
        in.ignore(4096, '\n');
    }
    return -1;
}

// Starts the peak-RSS mark afresh at the current size.
bool resetPeak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

void BM_PackLog(benchmark::State& state) {
    char root[] = "/tmp/vemba_log_pack_bench_XXXXXX";
    if (mkdtemp(root) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string log = std::string(root) + "/vemba.log";
    if (!writeLog(log)) {
        state.SkipWithError("cannot write the log");
        return;
    }
    // The libraries' one-time set-up (OpenSSL's providers, zlib's tables) is
    // not the pack's: a small log is packed first.
    const std::string small = std::string(root) + "/small.log";
    if (!(std::ofstream(small) << "warm-up\n") ||
        !zindrok::logreporter::packLogFile(small, small + ".bin", true)) {
        state.SkipWithError("cannot pack a small log");
        return;
    }
    long growth = 0;
    for (auto _ : state) {
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak resident size");
            break;
        }
        const long before = statusKiB("VmRSS");
        if (!zindrok::logreporter::packLogFile(log, log + ".bin", true)) {
            state.SkipWithError("packing failed");
            break;
        }
        const long peak = statusKiB("VmHWM");
        if (peak - before > growth) growth = peak - before;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLogBytes);
    state.counters["rss_growth_KiB"] = static_cast<double>(growth);
    state.counters["packed_MiB"] =
        static_cast<double>(std::filesystem::file_size(log + ".bin")) / (1 << 20);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_PackLog)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
