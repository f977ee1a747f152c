#include "client_core/common/contacts/account_services.h"

#include <mutex>
#include <utility>

namespace zindrok::contacts {

namespace {

std::mutex g_services_lock;
std::shared_ptr<AccountServices> g_services;  // guarded by g_services_lock

}  // namespace

void setAccountServices(std::shared_ptr<AccountServices> services) {
    std::lock_guard<std::mutex> guard(g_services_lock);
    g_services = std::move(services);
}

std::shared_ptr<AccountServices> accountServices() {
    std::lock_guard<std::mutex> guard(g_services_lock);
    return g_services;
}

void storeAbookSignature(const std::string& signature) {
    if (auto services = accountServices()) services->storeAbookSignature(signature);
}

int32_t addressBookSyncType() {
    auto services = accountServices();
    return services ? services->addressBookSyncType() : 0;
}

bool localAddressBookAccessAllowed() {
    auto services = accountServices();
    return services && services->localAddressBookAccessAllowed();
}

bool loadCachedUsers(xmpp::PersistentContactList& users) {
    auto services = accountServices();
    return services && services->loadCachedUsers(users);
}

void saveCachedUsers(const xmpp::PersistentContactList& users) {
    if (auto services = accountServices()) services->saveCachedUsers(users);
}

std::shared_ptr<messaging::MessageJingleThread> processorThread() {
    auto services = accountServices();
    return services ? services->processorThread() : nullptr;
}

}  // namespace zindrok::contacts
