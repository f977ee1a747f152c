#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace stack::loop {

// Matches every item id in Loop::clear.
inline constexpr uint32_t kAnyId = 0xFFFFFFFF;

// The payload of a queued item. Owned by the item: released after dispatch,
// when the item is cleared, or when the loop drops it.
class ItemData {
  public:
    virtual ~ItemData() = default;
};

class Handler;

// One queued item as its handler receives it. The handler may take the data
// out of it (it is released after dispatch otherwise).
struct Item {
    Handler* handler = nullptr;
    uint32_t id = 0;
    std::unique_ptr<ItemData> data;

    // The data as the type its poster gave it, or null.
    template <class T>
    T* dataAs() const {
        return dynamic_cast<T*>(data.get());
    }
};

// Receives the items posted for it on a loop's thread. Destroying a handler
// removes its pending items from every loop; when its item is being
// dispatched on another thread at that moment, the destruction waits for the
// dispatch to end. A derived class that can be destroyed on another thread
// while the loop dispatches to it calls detachFromLoops() first in its own
// destructor, so that no dispatch reaches a half-destroyed object.
class Handler {
  public:
    Handler() = default;
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    virtual ~Handler();

    // Runs on the thread of the loop the item was posted to.
    virtual void onItem(Item& item) = 0;

  protected:
    // Removes this handler's items from every loop and waits for a dispatch
    // to it on another thread to end. Safe to call more than once.
    void detachFromLoops();

  private:
    friend class Loop;
    // Set once an item for this handler was queued anywhere; a handler that
    // was never queued has nothing to purge.
    std::atomic<bool> queued_{false};
};

}  // namespace stack::loop
