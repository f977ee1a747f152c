// The product's network managers: call network managers over the product's
// parts, or the tests' own.
#include "client_core/common/network/network_manager.h"

#include <mutex>
#include <utility>

#include "client_core/common/network/call_network_manager.h"
#include "client_core/common/network/network_log.h"
#include "client_core/common/network/network_manager_parts.h"

namespace zindrok::network {

namespace {

std::mutex& factory_lock() {
    static std::mutex lock;
    return lock;
}

network_manager::factory& test_factory() {
    static network_manager::factory make;
    return make;
}

}  // namespace

std::shared_ptr<network_manager> network_manager::create(const std::string& relay_server,
                                                         const std::string& relay_credential) {
    {
        std::lock_guard<std::mutex> guard(factory_lock());
        if (test_factory()) return test_factory()(relay_server, relay_credential);
    }
    auto parts = product_network_manager_parts(network_service::get_instance());
    if (!parts) {
        ZK_NET_LOG(log::kError, "zindrok::network::network_manager::create",
                   "no network service: no network manager");
        return nullptr;
    }
    return call_network_manager::create(std::move(parts), relay_server, relay_credential);
}

void network_manager::set_factory_for_testing(factory make) {
    std::lock_guard<std::mutex> guard(factory_lock());
    test_factory() = std::move(make);
}

}  // namespace zindrok::network
