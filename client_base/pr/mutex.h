// Re-entrant mutex and its scoped lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "client_base/pr/runtime.h"

namespace zindrok::pr {

// Every mutex is re-entrant: the thread that holds it may lock it again and
// must unlock it as often. The `recursive` flag is kept for callers that want
// to say that they rely on it. The name (at most 31 characters kept) is for
// diagnostics only and may be null.
class mutex : public object {
  public:
    explicit mutex(const char* name = nullptr, bool recursive = false);
    ~mutex() override;

    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    bool lock();
    bool try_lock();  // true only when acquired without waiting
    bool unlock();    // false when the calling thread does not hold it

    const std::string& name() const { return name_; }

  private:
    pthread_mutex_t m_;
    bool ok_ = false;
    // The holder's OS thread id (0: free) and its lock depth. Only the holder
    // writes them, so a thread that reads its own id here holds the mutex.
    std::atomic<uint32_t> owner_{0};
    uint32_t depth_ = 0;
    std::string name_;
};

class scoped_lock {
  public:
    explicit scoped_lock(mutex& m) : m_(m) { m_.lock(); }
    virtual ~scoped_lock() { m_.unlock(); }

    scoped_lock(const scoped_lock&) = delete;
    scoped_lock& operator=(const scoped_lock&) = delete;

  private:
    mutex& m_;
};

}  // namespace zindrok::pr
