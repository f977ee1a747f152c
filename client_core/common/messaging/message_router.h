// The process-wide message router: receivers register their handles under
// endpoint names, and the dispatcher thread "TDispatcher" delivers each posted
// message to its handle, or else to every handle registered under its name
// and under "all", in ascending handle order. It also owns the process-wide
// message sequence counter.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message_dispatcher.h"

namespace zindrok::messaging {

class MessageRouter : public MessageDispatcher {
  public:
    static void initialize();
    // Logs "Message router shutdown.", deletes the router and forgets it.
    static void shutdown();
    // Null before initialize() and after shutdown().
    static MessageRouter* getInstance();
    using MessageDispatcher::shutdown;

    MessageRouter();
    ~MessageRouter() override;

    void registerReceiver(const std::string& name, uint32_t handle);
    void unregisterReceiver(const std::string& name, uint32_t handle);
    void unregisterReceiverAll(uint32_t handle);

    // The next message sequence number, starting at 1. Without a router it
    // logs a warning and returns 0, which never names a real message.
    static uint64_t nextSequence();

    // Delivers one message to one handle; skipped when the handle is gone.
    void dispatcherDispatchMessage(const MsgPtr& message, uint32_t handle);

  protected:
    void dispatch(MsgPtr message) override;

  private:
    uint64_t takeSequence();

    pr::mutex receiverTableLock_{"MReceiverTable"};
    std::map<uint32_t, std::set<std::string>> receivers_;  // guarded by receiverTableLock_
    std::set<uint32_t> allHandles_;                        // guarded by receiverTableLock_
    pr::mutex sequenceLock_;
    uint64_t sequenceCounter_ = 1;  // guarded by sequenceLock_
};

// Posting helpers for senders: a logged no-op when no router exists (before
// start-up or after shut-down).
void postMessage(const std::string& name, const MsgPtr& message);
void postMessage(uint32_t handle, const MsgPtr& message);

}  // namespace zindrok::messaging
