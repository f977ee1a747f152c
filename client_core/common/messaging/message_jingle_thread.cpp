#include "client_core/common/messaging/message_jingle_thread.h"

#include <memory>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/mutex.h"

namespace zindrok::messaging {

namespace {
// Both guarded by g_threadsLock once it exists.
std::unique_ptr<pr::mutex> g_threadsLock;
std::map<const MessageJingleThread*, std::weak_ptr<MessageJingleThread>> g_threads;
}  // namespace

MessageJingleThread::~MessageJingleThread() { leave(this); }

void MessageJingleThread::initialize() {
    if (!g_threadsLock) g_threadsLock = std::make_unique<pr::mutex>();
}

void MessageJingleThread::shutdown() {
    if (!g_threadsLock) return;
    {
        pr::scoped_lock guard(*g_threadsLock);
        if (!g_threads.empty()) {
            ZK_LOG_WARN(messaging, "%zu message threads still registered at shutdown",
                        g_threads.size());
        }
        g_threads.clear();
    }
    g_threadsLock.reset();
}

void MessageJingleThread::enter(const std::shared_ptr<MessageJingleThread>& self) {
    if (!g_threadsLock || !self) return;
    pr::scoped_lock guard(*g_threadsLock);
    g_threads[self.get()] = self;
}

void MessageJingleThread::leave(const MessageJingleThread* thread) {
    if (!g_threadsLock) return;
    pr::scoped_lock guard(*g_threadsLock);
    g_threads.erase(thread);
}

size_t MessageJingleThread::registeredCount() {
    if (!g_threadsLock) return 0;
    pr::scoped_lock guard(*g_threadsLock);
    return g_threads.size();
}

void MessageJingleThread::broadcastMessage(const MsgPtr& message) {
    if (!g_threadsLock || !message) return;
    // The strong references taken here may be the last ones: they are dropped
    // after the lock is released, so a thread is never destroyed (and never
    // leaves the set) in the middle of the walk.
    std::vector<std::shared_ptr<MessageJingleThread>> offered;
    {
        pr::scoped_lock guard(*g_threadsLock);
        offered.reserve(g_threads.size());
        for (const auto& [address, weak] : g_threads) {
            std::shared_ptr<MessageJingleThread> thread = weak.lock();
            if (!thread) continue;  // being destroyed
            thread->offerMessage(message->cloneWithAddress());
            offered.push_back(std::move(thread));
        }
    }
}

}  // namespace zindrok::messaging
