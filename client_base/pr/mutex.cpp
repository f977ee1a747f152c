#include "client_base/pr/mutex.h"

#include "client_base/pr/thread.h"

namespace zindrok::pr {

mutex::mutex(const char* name, bool /*recursive*/) {
    if (name) name_.assign(name, 0, 31);
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return;
    // Re-entrant always; a recursive pthread mutex also refuses an unlock by a
    // thread that does not hold it.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    ok_ = pthread_mutex_init(&m_, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
}

mutex::~mutex() {
    if (ok_) pthread_mutex_destroy(&m_);
}

bool mutex::lock() {
    if (!ok_ || pthread_mutex_lock(&m_) != 0) return false;
    owner_.store(thread::current_os_id(), std::memory_order_relaxed);
    ++depth_;
    return true;
}

bool mutex::try_lock() {
    if (!ok_ || pthread_mutex_trylock(&m_) != 0) return false;
    owner_.store(thread::current_os_id(), std::memory_order_relaxed);
    ++depth_;
    return true;
}

bool mutex::unlock() {
    // Refused here rather than by the system, so that an unlock by the wrong
    // thread never reaches the mutex.
    if (!ok_ || owner_.load(std::memory_order_relaxed) != thread::current_os_id()) return false;
    if (--depth_ == 0) owner_.store(0, std::memory_order_relaxed);
    return pthread_mutex_unlock(&m_) == 0;
}

}  // namespace zindrok::pr
