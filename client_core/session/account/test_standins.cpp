#include "client_core/session/account/test_standins.h"

#include <mutex>

#include "client_core/session/account/neighbours.h"

namespace zindrok::account_test {
namespace {
std::mutex g_push_lock;
std::string g_push_username;  // guarded by g_push_lock
}  // namespace

std::string StandIns::pushUsername() {
    std::lock_guard<std::mutex> guard(g_push_lock);
    return g_push_username;
}

}  // namespace zindrok::account_test

namespace zindrok::contacts {

using account_test::StandIns;

ContactManager* ContactManager::getInstance() {
    static ContactManager manager;
    return &manager;
}

bool ContactManager::reloadContacts() {
    if (StandIns::duringReload) StandIns::duringReload();
    ++StandIns::reloads;
    return StandIns::reloadResult;
}

void ContactManager::stopLoadingContacts() { ++StandIns::stops; }

void ContactManager::handleFirstTimeAddressBookLoadedEvent() {
    StandIns::firstLoadOnProcessor =
        StandIns::processor != nullptr && StandIns::processor->isCurrentThread();
    ++StandIns::firstLoadEvents;
}

}  // namespace zindrok::contacts

namespace zindrok::xmpp {

MediaEngineManager* MediaEngineManager::getInstance() {
    static MediaEngineManager manager;
    return &manager;
}

std::shared_ptr<messaging::MessageJingleThread> MediaEngineManager::getProcessorReceiver() {
    return account_test::StandIns::processor;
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

}  // namespace vemba
