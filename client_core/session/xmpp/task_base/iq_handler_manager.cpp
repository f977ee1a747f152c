#include "client_core/session/xmpp/task_base/iq_handler_manager.h"

#include <mutex>

#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {
namespace {

std::mutex g_factoryLock;
std::array<IQHandlerManager::Factory, IQHandlerManager::kSlotCount> g_factories;  // guarded

// The order in which a set is taken down.
constexpr IQHandlerManager::Slot kDestroyOrder[] = {
    IQHandlerManager::kTurnAlloc,
    IQHandlerManager::kCallLog,
    IQHandlerManager::kRoster,
    IQHandlerManager::kFilteredContacts,
    IQHandlerManager::kRegistration,
    IQHandlerManager::kValidation,
    IQHandlerManager::kDynamicCfg,
    IQHandlerManager::kDefault,
    IQHandlerManager::kFilterContactByAccountId,
    IQHandlerManager::kContactSearch,
    IQHandlerManager::kAddressBookSync,
    IQHandlerManager::kContactAddition,
    IQHandlerManager::kSendValidationCode,
    IQHandlerManager::kUnreadMissedCallNumber,
    IQHandlerManager::kLinkingStatus,
};
static_assert(std::size(kDestroyOrder) == IQHandlerManager::kSlotCount);

}  // namespace

IQHandlerManager::~IQHandlerManager() { destroyHandlers(); }

void IQHandlerManager::setFactory(Slot slot, Factory factory) {
    std::lock_guard<std::mutex> guard(g_factoryLock);
    g_factories[slot] = std::move(factory);
}

void IQHandlerManager::createHandlers(buzz::XmppClient* client) {
    VEMBA_DCHECK_THREAD(client == nullptr || onProcessorThread(*client));
    destroyHandlers();
    if (client == nullptr) return;
    std::array<Factory, kSlotCount> factories;
    {
        std::lock_guard<std::mutex> guard(g_factoryLock);
        factories = g_factories;
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (factories[slot]) {
            handlers_[slot] = factories[slot](client);
        } else if (slot == kDefault) {
            handlers_[slot] = new VembaDefaultHandler(client);
        }
    }
}

void IQHandlerManager::destroyHandlers() {
    for (Slot slot : kDestroyOrder) {
        stack::loop::Task* handler = handlers_[slot];
        handlers_[slot] = nullptr;
        delete handler;
    }
}

bool IQHandlerManager::empty() const {
    for (stack::loop::Task* handler : handlers_) {
        if (handler != nullptr) return false;
    }
    return true;
}

}  // namespace zindrok::xmpp
