// Start and stop of the portable runtime, and the base classes of its objects.
#pragma once

#include <atomic>
#include <cstdint>

namespace zindrok::pr {

// Counted start: the first call prepares the runtime (random seed, clock);
// every call must be paired with a shutdown(). Called on one thread during
// start-up, before other runtime threads exist.
void initialize();
// Counted stop: the call that brings the count back to 0 tears the runtime
// down (the registry of foreign threads is cleared).
void shutdown();
// Current initialisation count (0: not running).
int initialize_count();

// Base of every runtime object; all of them together keep one process-wide
// live-object count (diagnostic only).
class object {
  public:
    object();
    object(const object&);
    object& operator=(const object&) = default;
    virtual ~object();

    static int64_t live_count();
};

// An object with an atomic reference count, starting at 1; release() deletes
// it when the count reaches 0.
class ref_object : public object {
  public:
    ref_object() = default;
    ref_object(const ref_object&) = delete;
    ref_object& operator=(const ref_object&) = delete;

    void add_ref();
    void release();
    int32_t ref_count() const { return refs_.load(std::memory_order_acquire); }

  protected:
    ~ref_object() override = default;

  private:
    std::atomic<int32_t> refs_{1};
};

}  // namespace zindrok::pr
