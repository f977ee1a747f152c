#include "fuzz/fuzz_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"

namespace fuzz {
namespace {

std::atomic<size_t> g_warnings{0};

class WarningCounter : public zindrok::log::Writer {
  public:
    WarningCounter() : Writer("warning counter") {}
    bool write(const zindrok::log::Record& record) override {
        if (record.level >= zindrok::log::kWarn) ++g_warnings;
        return true;
    }
};

}  // namespace

void Fail(const char* file, int line, const char* condition, const std::string& what) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n%s\n", file, line, condition, what.c_str());
    std::abort();
}

void QuietLogging() {
    zindrok::log::initialize([](const std::string& key) {
        return key == "log.config" ? std::string("all=trace,writer=/dev/null") : std::string();
    });
    // Its lines would outlive each input: the fuzzer would take them for leaks
    // and search the heap after every run.
    zindrok::log::removeWriter("MemWriter");
    zindrok::log::addWriter_(new WarningCounter, "warning counter");
}

size_t WarningsLogged() { return g_warnings.load(); }

std::vector<std::string_view> SplitPieces(std::string_view data) {
    std::vector<std::string_view> pieces;
    while (true) {
        size_t cut = data.find('\xFF');
        pieces.push_back(data.substr(0, cut));
        if (cut == std::string_view::npos) return pieces;
        data.remove_prefix(cut + 1);
    }
}

}  // namespace fuzz
