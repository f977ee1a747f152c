// The decoder task of the video receive path: a thread with a bounded message
// queue that takes the packets the jitter buffer delivers and feeds them, on
// its own thread, to the depacketiser (and so to the decoder).
//
// The queue drops packets once it holds more than 32 and keeps dropping until
// it has drained to 2; the message that ends the thread is never dropped.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/condition.h"
#include "client_base/pr/mutex.h"
#include "client_base/pr/thread.h"
#include "client_core/common/network/buffer.h"

namespace zindrok {

template <typename Message>
class SyncMsgQueue {
  public:
    static constexpr size_t kLowMark = 2;
    static constexpr size_t kHighMark = 32;

    virtual ~SyncMsgQueue() = default;

    // True when queued.
    bool enqueue(const Message& message) {
        m_lock.lock();
        const size_t n = m_queue.size();
        if (n <= kLowMark) m_dropping = false;
        if (n > kHighMark) m_dropping = true;
        if (m_dropping && !message.endsThread()) {
            m_lock.unlock();
            ZK_LOG_WARN(JitterBuffer, "SyncMsgQueue drop packet");
            return false;
        }
        m_queue.push_back(message);
        m_lock.unlock();
        m_ready.signal();
        return true;
    }

    size_t size() {
        pr::scoped_lock guard(m_lock);
        return m_queue.size();
    }

  protected:
    Message dequeue() {
        m_lock.lock();
        while (m_queue.empty()) m_ready.wait(m_lock);
        Message message = std::move(m_queue.front());
        m_queue.pop_front();
        m_lock.unlock();
        return message;
    }

  private:
    pr::mutex m_lock{"SyncMsgQueue"};
    pr::condition m_ready;
    std::deque<Message> m_queue;  // guarded by m_lock
    bool m_dropping = false;      // guarded by m_lock
};

struct DecoderTaskMsg {
    static constexpr int kPacket = 0;
    static constexpr int kEnd = 1;
    int kind = kPacket;
    network::buffer packet;
    bool endsThread() const { return kind == kEnd; }
};

class DepackTask : public SyncMsgQueue<DecoderTaskMsg> {
  public:
    using handler_function = std::function<void(const network::buffer& packet)>;

    DepackTask() = default;
    ~DepackTask() override;
    DepackTask(const DepackTask&) = delete;
    DepackTask& operator=(const DepackTask&) = delete;

    // Starts the thread with the handler; 0, or 1 when no thread could start.
    int start(handler_function handler);
    // Ends and joins the thread; packets still queued are dropped.
    void stop();
    // The jitter buffer's output: queues a packet (lost when refused).
    void post(const network::buffer& packet);

  private:
    void loop();

    pr::mutex m_taskLock{"DepackTask"};
    std::unique_ptr<pr::thread> m_thread;  // guarded by m_taskLock
    bool m_running = false;                // guarded by m_taskLock
    handler_function m_handler;            // guarded by m_taskLock
};

}  // namespace zindrok
