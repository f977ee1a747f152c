#include "client_core/common/messaging/handle_table.h"

#include <atomic>

#include "client_base/log/vemba_log.h"

namespace zindrok::messaging {

namespace {
std::atomic<HandleTable*> g_table{nullptr};

uint32_t following(uint32_t handle) { return handle == UINT32_MAX ? 1 : handle + 1; }
}  // namespace

void HandleTable::initialize() {
    auto* fresh = new HandleTable(1);
    delete g_table.exchange(fresh);
}

void HandleTable::shutdown() { delete g_table.exchange(nullptr); }

HandleTable* HandleTable::getInstance() { return g_table.load(); }

HandleTable::HandleTable(uint32_t firstHandle) : nextHandle_(firstHandle == 0 ? 1 : firstHandle) {}

HandleTable::~HandleTable() {
    ZK_LOG_TRACE(HandleTable, "HandleTable::~HandleTable()");
    pr::scoped_lock guard(tableLock_);
    for (const auto& [handle, item] : byHandle_) {
        ZK_LOG_WARN(messaging, "Handle %u for receiver %p leaking at shutdown", handle,
                    static_cast<void*>(item->receiver));
    }
    byHandle_.clear();
    byReceiver_.clear();
}

uint32_t HandleTable::createHandle(MessageReceiver* receiver) {
    ZK_LOG_TRACE(HandleTable, "HandleTable::createHandle()");
    pr::scoped_lock guard(tableLock_);
    if (byReceiver_.count(receiver)) return 0;
    // Once the counter has wrapped, the next value may still be live: look
    // forward for a free one. More live handles than the table holds cannot
    // exist, so size + 1 steps always find one.
    uint32_t handle = nextHandle_;
    for (size_t steps = 0; byHandle_.count(handle); ++steps) {
        if (steps > byHandle_.size()) return 0;
        handle = following(handle);
    }
    auto item = std::make_shared<Item>();
    item->receiver = receiver;
    byHandle_[handle] = item;
    byReceiver_[receiver] = item;
    nextHandle_ = following(handle);
    return handle;
}

void HandleTable::setNextHandleForTesting(uint32_t handle) {
    pr::scoped_lock guard(tableLock_);
    nextHandle_ = handle == 0 ? 1 : handle;
}

MessageReceiver* HandleTable::lock(uint32_t handle) {
    ZK_LOG_TRACE(HandleTable, "HandleTable::lock(%d)", static_cast<int>(handle));
    if (handle == 0) return nullptr;
    pr::scoped_lock guard(tableLock_);
    for (;;) {
        auto found = byHandle_.find(handle);
        if (found == byHandle_.end()) return nullptr;
        std::shared_ptr<Item> item = found->second;
        if (!item->inUse) {
            item->inUse = true;
            item->user = std::this_thread::get_id();
            return item->receiver;
        }
        item->released.wait(tableLock_);
    }
}

void HandleTable::unlock(uint32_t handle) {
    ZK_LOG_TRACE(HandleTable, "HandleTable::unlock(%d)", static_cast<int>(handle));
    if (handle == 0) return;
    pr::scoped_lock guard(tableLock_);
    auto found = byHandle_.find(handle);
    if (found == byHandle_.end() || !found->second->inUse) return;
    found->second->inUse = false;
    found->second->user = std::thread::id();
    ZK_LOG_TRACE(HandleTable, "unlock(%d) notifying", static_cast<int>(handle));
    found->second->released.broadcast();
}

MessageReceiver* HandleTable::destroyHandle(uint32_t handle) {
    ZK_LOG_TRACE(HandleTable, "HandleTable::destroyHandle(%d)", static_cast<int>(handle));
    pr::scoped_lock guard(tableLock_);
    for (;;) {
        auto found = byHandle_.find(handle);
        if (found == byHandle_.end()) return nullptr;
        std::shared_ptr<Item> item = found->second;
        if (!item->inUse) {
            byHandle_.erase(found);
            byReceiver_.erase(item->receiver);
            return item->receiver;
        }
        if (item->user == std::this_thread::get_id()) {
            ZK_LOG_ERROR(messaging,
                         "Handle %u destroyed from inside its own delivery: refused, stop the "
                         "receiver from another thread",
                         handle);
            return nullptr;
        }
        item->released.wait(tableLock_);
    }
}

}  // namespace zindrok::messaging
