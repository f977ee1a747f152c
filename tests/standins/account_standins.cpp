#include "tests/standins/account_standins.h"

#include <mutex>

#include "client_core/common/messaging/message.h"
#include "client_core/session/account/neighbours.h"
#include "client_core/session/xmpp/handlers/reply_handler.h"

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
    loadState = 0;
    syncIdle = true;
    engineState = 0;
    inBackground = false;
    std::lock_guard<std::mutex> guard(g_calls_lock);
    swallowedTypes().clear();
    g_calls.clear();
}

}  // namespace zindrok::account_test

namespace zindrok::contacts {

using account_test::StandIns;

void ContactManager::handleFirstTimeAddressBookLoadedEvent() {
    StandIns::firstLoadOnProcessor =
        StandIns::processor != nullptr && StandIns::processor->isCurrentThread();
    ++StandIns::firstLoadEvents;
}

int32_t ContactManager::getLoadState() { return StandIns::loadState; }
bool ContactManager::isAddressBookSyncIdle() { return StandIns::syncIdle; }
void ContactManager::setAddressBookSyncIdle() {
    StandIns::syncIdle = true;
    StandIns::record("setAddressBookSyncIdle()");
}
void ContactManager::startAddressBookSync() {
    StandIns::syncIdle = false;
    StandIns::record("startAddressBookSync()");
}
void ContactManager::cancelSyncTimeout_() { StandIns::record("cancelSyncTimeout_()"); }
void ContactManager::resetFiltering() {
    StandIns::syncIdle = false;
    StandIns::record("resetFiltering()");
}
bool ContactManager::getAddressBookNames(const std::string&, std::string*, std::string*) {
    return false;
}
void ContactManager::appendSyncedContacts(std::vector<xmpp::SyncedContact> contacts) {
    StandIns::record("appendSyncedContacts(" + std::to_string(contacts.size()) + ")");
}
void ContactManager::commitAddressBookSync() { StandIns::record("commitAddressBookSync()"); }
void ContactManager::startSyncTimeout_() { StandIns::record("startSyncTimeout_()"); }
void ContactManager::updateVembaUsersToUI(bool flag, int32_t source) {
    StandIns::record(std::string("updateVembaUsersToUI(") + (flag ? "true," : "false,") +
                     std::to_string(source) + ")");
}
void ContactManager::postVembaUsersToUI(bool flag, int32_t source) {
    StandIns::record(std::string("postVembaUsersToUI(") + (flag ? "true," : "false,") +
                     std::to_string(source) + ")");
}
void ContactManager::postInitialContactsToUI() { StandIns::record("postInitialContactsToUI()"); }
xmpp::FilteringContacts* ContactManager::getFilteringContacts() { return StandIns::filtering; }

}  // namespace zindrok::contacts
