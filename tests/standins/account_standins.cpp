#include "tests/standins/account_standins.h"

#include <mutex>

namespace zindrok::account_test {
namespace {
std::mutex g_calls_lock;
std::vector<std::string> g_calls;  // guarded by g_calls_lock
}  // namespace

std::set<int32_t>& StandIns::swallowedTypes() {
    static std::set<int32_t> types;
    return types;
}

void StandIns::record(const std::string& call) {
    std::lock_guard<std::mutex> guard(g_calls_lock);
    g_calls.push_back(call);
}

std::vector<std::string> StandIns::calls() {
    std::lock_guard<std::mutex> guard(g_calls_lock);
    return g_calls;
}

void StandIns::clearCalls() {
    std::lock_guard<std::mutex> guard(g_calls_lock);
    g_calls.clear();
}

bool StandIns::isSwallowed(int32_t type) {
    std::lock_guard<std::mutex> guard(g_calls_lock);
    return swallowedTypes().count(type) != 0;
}

void StandIns::reset() {
    engineState = 0;
    inBackground = false;
    std::lock_guard<std::mutex> guard(g_calls_lock);
    swallowedTypes().clear();
    g_calls.clear();
}

}  // namespace zindrok::account_test
