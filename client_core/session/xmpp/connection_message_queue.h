// Requests that need a validated account, held until the connection manager
// reaches the validated state and then handed back to the session processor
// oldest first.
//
// Thread: any; in practice the processor thread. Every member is guarded by
// lock_, and the queue never calls out while holding it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message.h"

namespace zindrok::xmpp {

class ConnectionMessageQueue {
  public:
    // The process-wide queue (created on first use; lives to process end).
    static ConnectionMessageQueue* getInstance();

    // Holds the message and returns the id of the entry that now holds it.
    // One entry per type, except for the list-like requests (invitations,
    // contact search and addition, call-log deletion), whose distinct
    // payloads are all kept. A request of a held type with the same payload
    // is dropped (the held entry's id is returned); one with another payload
    // replaces the held message in its place and keeps its id.
    int enqueue(const messaging::MsgPtr& message);
    // Holds the message only when no message of its type is held; else the
    // held one stays as it is and its id is returned.
    int enqueueIfAbsent(const messaging::MsgPtr& message);
    // The oldest held message (true), or false when none is held.
    bool pop(messaging::MsgPtr& message);

    size_t size() const;
    // True for the types whose distinct payloads are all kept.
    static bool isListLike(int32_t type);

  private:
    struct Entry {
        int32_t type;
        messaging::MsgPtr message;
        std::string payload;  // serialized once, compared with each newcomer
        int id;
    };

    mutable pr::mutex lock_;
    std::deque<Entry> entries_;  // guarded by lock_, oldest first
    int lastId_ = 0;             // guarded by lock_
};

}  // namespace zindrok::xmpp
