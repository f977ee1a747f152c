// The threads that load the address book for the user-info store: a load
// is started at most once per throttle period unless forced, and every
// thread started is kept until joined, because each runs code of the store
// and none may outlive it.
//
// Thread: none of its own; the store calls it holding its lock, and joins
// what release() hands back after letting go of that lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zindrok::pr {
class thread;
}

namespace zindrok::xmpp {

class AddressBookLoaders {
  public:
    using Threads = std::vector<std::shared_ptr<pr::thread>>;

    explicit AddressBookLoaders(uint64_t throttle_ms) : throttleMs_(throttle_ms) {}

    // Starts `load` on a low-priority thread, unless not `forced` and the
    // last start was at most the throttle period before `now_ms` (false).
    // Loaders that have ended are joined first, so that the reloads of a
    // long session do not pile up ended threads.
    bool start(uint64_t now_ms, bool forced, std::function<void()> load);
    // Started and not yet joined.
    size_t count() const { return loaders_.size(); }
    // Hands over every loader not yet joined, for joining.
    Threads release();

  private:
    // `ended` is set as the loader's last step.
    struct Loader {
        std::shared_ptr<pr::thread> thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    uint64_t throttleMs_;
    uint64_t lastStart_ = 0;
    std::vector<Loader> loaders_;
};

}  // namespace zindrok::xmpp
