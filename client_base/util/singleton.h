// The pattern of the process-wide singletons: per class T, one class-wide lock
// and one class-wide instance pointer. The start-up sequences create the lock,
// T::getInstance() (implemented as Singleton<T>::getInstance()) creates the
// instance on first use under that lock, and the shut-down sequences destroy
// the instance and then the lock.
//
// The sequences only name T, so a class that is merely declared can have its
// lock made and its instance destroyed: the function that destroys the
// instance is recorded when it is created, where T is complete.
//
// Without a lock (before start-up, after shut-down) getInstance() returns
// null, never a new or a deleted instance. The lock is shared: code that got it
// keeps it alive until it lets go, so it is never freed under a late holder.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/mutex.h"

namespace zindrok {

template <class T>
class Singleton {
  public:
    using Destroy = void (*)(T*);

    // Makes a new unnamed lock; a lock made before is let go.
    static void createLock() {
        auto fresh = std::make_shared<pr::mutex>();
        std::shared_ptr<pr::mutex> previous;
        {
            std::lock_guard<std::mutex> guard(slot_);
            previous = std::move(lock_);
            lock_ = std::move(fresh);
        }
    }

    // The instance, made with `new T()` on first use.
    static T* getInstance() {
        return getInstance([] { return new T(); }, [](T* instance) { delete instance; });
    }

    // The instance, made with `create()` on first use; `destroy` is what
    // destroyInstanceAndLock() will call on it.
    template <class Create>
    static T* getInstance(Create create, Destroy destroy) {
        T* instance = instance_.load(std::memory_order_acquire);
        if (instance != nullptr) return instance;
        std::shared_ptr<pr::mutex> lock = classLock();
        if (!lock) {
            ZK_LOG_WARN(init, "singleton asked for before start-up or after shut-down");
            return nullptr;
        }
        pr::scoped_lock guard(*lock);
        instance = instance_.load(std::memory_order_relaxed);
        if (instance == nullptr) {
            instance = create();
            destroy_ = destroy;
            instance_.store(instance, std::memory_order_release);
        }
        return instance;
    }

    // Destroys the instance (its destructor may still take the class lock),
    // then lets the lock go. Nothing to undo is fine.
    static void destroyInstanceAndLock() {
        destroyInstance();
        std::shared_ptr<pr::mutex> lock;
        {
            std::lock_guard<std::mutex> guard(slot_);
            lock = std::move(lock_);
        }
        // An instance made again by the destructor above is destroyed too; no
        // further one can be made without the lock.
        destroyInstance();
    }

    // For the classes made at start-up rather than on first use: any earlier
    // instance and lock go, then a new lock and a new instance are made.
    static T* createInstanceAndLock() {
        destroyInstanceAndLock();
        createLock();
        return getInstance();
    }

    // The instance without creating it.
    static T* peekInstance() { return instance_.load(std::memory_order_acquire); }
    // The class lock (shared), null when none exists.
    static std::shared_ptr<pr::mutex> classLock() {
        std::lock_guard<std::mutex> guard(slot_);
        return lock_;
    }

  private:
    static void destroyInstance() {
        T* instance = nullptr;
        Destroy destroy = nullptr;
        if (std::shared_ptr<pr::mutex> lock = classLock()) {
            pr::scoped_lock guard(*lock);
            instance = instance_.exchange(nullptr, std::memory_order_acq_rel);
            destroy = destroy_;
            destroy_ = nullptr;
        } else {
            instance = instance_.exchange(nullptr, std::memory_order_acq_rel);
            destroy = destroy_;
            destroy_ = nullptr;
        }
        if (instance != nullptr && destroy != nullptr) destroy(instance);
    }

    static inline std::mutex slot_;
    static inline std::shared_ptr<pr::mutex> lock_;  // guarded by slot_
    static inline std::atomic<T*> instance_{nullptr};
    static inline Destroy destroy_ = nullptr;  // guarded by the class lock
};

}  // namespace zindrok
