// Maps non-zero 32-bit handles to live receivers. While the dispatcher
// delivers to a receiver its handle is marked in use; destroying the handle
// waits for the delivery to end, so once destroyHandle() has returned the bus
// can no longer reach the receiver.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include "client_base/pr/condition.h"
#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message_receiver.h"

namespace zindrok::messaging {

class HandleTable {
  public:
    static void initialize();
    static void shutdown();
    // Null before initialize() and after shutdown().
    static HandleTable* getInstance();

    explicit HandleTable(uint32_t firstHandle = 1);
    ~HandleTable();

    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // A new handle for the receiver; 0 when it already has one or when no
    // free value is found.
    uint32_t createHandle(MessageReceiver* receiver);
    // Marks the handle in use and returns its receiver, waiting while it is in
    // use elsewhere; null for 0 or an unknown handle.
    MessageReceiver* lock(uint32_t handle);
    void unlock(uint32_t handle);
    // Removes the handle once it is not in use and returns its receiver; null
    // for an unknown handle, and for a handle that the calling thread itself
    // holds in use (it would wait for itself for ever).
    MessageReceiver* destroyHandle(uint32_t handle);

    // Moves the counter, as ~4 billion creations would; for tests of the wrap.
    void setNextHandleForTesting(uint32_t handle);

  private:
    struct Item {
        MessageReceiver* receiver = nullptr;
        bool inUse = false;
        std::thread::id user;  // the thread holding the in-use mark
        pr::condition released;
    };

    pr::mutex tableLock_{"MHandleTable"};
    std::map<uint32_t, std::shared_ptr<Item>> byHandle_;                  // guarded by tableLock_
    std::map<const MessageReceiver*, std::shared_ptr<Item>> byReceiver_;  // guarded by tableLock_
    uint32_t nextHandle_;                                                 // guarded by tableLock_
};

}  // namespace zindrok::messaging
