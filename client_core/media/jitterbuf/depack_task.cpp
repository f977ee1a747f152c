#include "client_core/media/jitterbuf/depack_task.h"

namespace zindrok {

DepackTask::~DepackTask() { stop(); }

int DepackTask::start(handler_function handler) {
    pr::scoped_lock guard(m_taskLock);
    if (m_running) return 0;
    if (!m_thread) {
        auto thread = std::make_unique<pr::thread>([this] { loop(); }, nullptr);
        if (!thread->is_valid()) return 1;
        m_thread = std::move(thread);
    }
    m_handler = std::move(handler);
    m_running = true;
    return 0;
}

void DepackTask::stop() {
    std::unique_ptr<pr::thread> thread;
    {
        pr::scoped_lock guard(m_taskLock);
        if (!m_running || !m_thread) return;
        m_handler = nullptr;
        m_running = false;
        thread = std::move(m_thread);
    }
    DecoderTaskMsg end;
    end.kind = DecoderTaskMsg::kEnd;
    enqueue(end);
    // The loop takes the task lock for every message: join without it.
    thread->join();
}

void DepackTask::post(const network::buffer& packet) {
    DecoderTaskMsg message;
    message.packet = packet;
    enqueue(message);
}

void DepackTask::loop() {
    for (;;) {
        DecoderTaskMsg message = dequeue();
        if (message.endsThread()) return;
        // The handler is taken together with the running flag, so a stop
        // between the two never leaves this thread calling an emptied one.
        handler_function handler;
        {
            pr::scoped_lock guard(m_taskLock);
            if (m_running) handler = m_handler;
        }
        if (handler) handler(message.packet);
    }
}

}  // namespace zindrok
