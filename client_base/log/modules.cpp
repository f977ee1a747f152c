#include "client_base/log/modules.h"

namespace zindrok::log {
namespace {

#define ZK_LOG_MODULE_NAME(name) #name,
constexpr const char* kModuleNames[] = {ZK_LOG_MODULES(ZK_LOG_MODULE_NAME)};
#undef ZK_LOG_MODULE_NAME
static_assert(sizeof(kModuleNames) / sizeof(kModuleNames[0]) == kModuleCount);

}  // namespace

const char* moduleName(int module) {
    if (module < 0 || module >= kModuleCount) return nullptr;
    return kModuleNames[module];
}

}  // namespace zindrok::log
