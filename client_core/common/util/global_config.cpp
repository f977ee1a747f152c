#include "client_core/common/util/global_config.h"

namespace zindrok::util {

namespace {
std::mutex g_instance_lock;
GlobalConfig* g_instance = nullptr;  // guarded by g_instance_lock
}  // namespace

GlobalConfig* GlobalConfig::getInstance() {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    if (g_instance == nullptr) g_instance = new GlobalConfig();
    return g_instance;
}

void GlobalConfig::deleteInstance() {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    delete g_instance;
    g_instance = nullptr;
}

void GlobalConfig::setConfig(std::shared_ptr<config::Config> backend) {
    std::shared_ptr<config::Config> previous;
    {
        std::lock_guard<std::mutex> guard(lock_);
        previous = std::move(owner_);
        owner_ = std::move(backend);
        backend_ = owner_.get();
    }
    // `previous` is released here, outside the lock.
}

config::Config* GlobalConfig::getConfig() {
    std::lock_guard<std::mutex> guard(lock_);
    return backend_;
}

std::string GlobalConfig::getString(const std::string& key, const std::string& def) {
    std::shared_ptr<config::Config> backend;
    {
        std::lock_guard<std::mutex> guard(lock_);
        backend = owner_;
    }
    return backend ? backend->getString(key, def) : def;
}

}  // namespace zindrok::util
