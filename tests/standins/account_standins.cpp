#include "tests/standins/account_standins.h"

#include <mutex>

#include "client_core/common/messaging/message.h"
#include "client_core/session/account/neighbours.h"
#include "client_core/session/xmpp/handlers/reply_handler.h"

namespace zindrok::account_test {
namespace {
std::mutex g_push_lock;
std::string g_push_username;  // guarded by g_push_lock
std::mutex g_calls_lock;
std::vector<std::string> g_calls;  // guarded by g_calls_lock
}  // namespace

std::string StandIns::pushUsername() {
    std::lock_guard<std::mutex> guard(g_push_lock);
    return g_push_username;
}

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

void StandIns::reset() {
    loadState = 0;
    syncIdle = true;
    engineState = 0;
    inBackground = false;
    pushConnected = true;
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
xmpp::FilteringContacts* ContactManager::getFilteringContacts() { return StandIns::filtering; }

}  // namespace zindrok::contacts

namespace zindrok::xmpp {

MediaEngineManager* MediaEngineManager::getInstance() {
    static MediaEngineManager manager;
    return &manager;
}

std::shared_ptr<messaging::MessageJingleThread> MediaEngineManager::getProcessorReceiver() {
    return account_test::StandIns::processor;
}

int32_t MediaEngineManager::getState() { return account_test::StandIns::engineState; }
void MediaEngineManager::suspend() { account_test::StandIns::record("suspend()"); }
bool MediaEngineManager::isInBackground() { return account_test::StandIns::inBackground; }
void MediaEngineManager::completeActivityCheck() {
    account_test::StandIns::record("completeActivityCheck()");
}
messaging::MsgPtr MediaEngineManager::filterMessage(const messaging::MsgPtr& message) {
    std::lock_guard<std::mutex> guard(account_test::g_calls_lock);
    if (account_test::StandIns::swallowedTypes().count(message->type()) != 0) return nullptr;
    return message;
}

}  // namespace zindrok::xmpp

namespace vemba {

std::shared_ptr<vemba_push_service> vemba_push_service::getInstance() {
    static auto service = std::make_shared<vemba_push_service>();
    return service;
}

void vemba_push_service::set_username(const std::string& username) {
    std::lock_guard<std::mutex> guard(zindrok::account_test::g_push_lock);
    zindrok::account_test::g_push_username = username;
}

using zindrok::account_test::StandIns;

void vemba_push_service::initialize_vemba_device_token() {
    StandIns::record("push.initialize_vemba_device_token()");
}
void vemba_push_service::stop() { StandIns::record("push.stop()"); }
void vemba_push_service::restart() { StandIns::record("push.restart()"); }
void vemba_push_service::updatePresence(int32_t state, int32_t second, int32_t third) {
    StandIns::record("push.updatePresence(" + std::to_string(state) + "," + std::to_string(second) +
                     "," + std::to_string(third) + ")");
}
bool vemba_push_service::isConnected() { return StandIns::pushConnected; }
void vemba_push_service::sendPresenceNow() { StandIns::record("push.sendPresenceNow()"); }

}  // namespace vemba
