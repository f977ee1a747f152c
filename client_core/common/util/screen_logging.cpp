#include "client_core/common/util/screen_logging.h"

namespace zindrok {

ScreenLogging* ScreenLogging::getInstance() {
    // Never destroyed: media threads may still update values during exit.
    static ScreenLogging* instance = new ScreenLogging();
    return instance;
}

ScreenLogging::ScreenLogging() : lock_("ScreenLogging", true) {}

void ScreenLogging::setValue(const std::string& name, const std::string& value) {
    pr::scoped_lock guard(lock_);
    values_[name] = value;
}

void ScreenLogging::setIntValue(const std::string& name, int32_t value) {
    setValue(name, std::to_string(value));
}

bool ScreenLogging::getValue(const std::string& name, std::string& out) {
    pr::scoped_lock guard(lock_);
    auto it = values_.find(name);
    if (it == values_.end()) return false;
    out = it->second;
    return true;
}

std::map<std::string, std::string> ScreenLogging::snapshot() {
    pr::scoped_lock guard(lock_);
    return values_;
}

}  // namespace zindrok
