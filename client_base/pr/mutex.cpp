#include "client_base/pr/mutex.h"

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

bool mutex::lock() { return ok_ && pthread_mutex_lock(&m_) == 0; }

bool mutex::try_lock() { return ok_ && pthread_mutex_trylock(&m_) == 0; }

bool mutex::unlock() { return ok_ && pthread_mutex_unlock(&m_) == 0; }

}  // namespace zindrok::pr
