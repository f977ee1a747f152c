#include "client_base/pr/runtime.h"

#include "client_base/pr/monotonic_time.h"
#include "client_base/pr/random.h"

namespace zindrok::pr {

// Defined in thread.cpp.
void clear_thread_registry();

namespace {

int g_init_count = 0;
std::atomic<int64_t> g_live_objects{0};

}  // namespace

void initialize() {
    if (g_init_count == 0) {
        // From the kernel: two programs started in the same second must not
        // draw alike.
        srand(os_random32());
        monotonic_time::init_sys_info();
    }
    ++g_init_count;
}

void shutdown() {
    if (g_init_count == 1) clear_thread_registry();
    if (g_init_count > 0) --g_init_count;
}

int initialize_count() { return g_init_count; }

object::object() { g_live_objects.fetch_add(1, std::memory_order_relaxed); }

object::object(const object&) { g_live_objects.fetch_add(1, std::memory_order_relaxed); }

object::~object() { g_live_objects.fetch_sub(1, std::memory_order_relaxed); }

int64_t object::live_count() { return g_live_objects.load(std::memory_order_relaxed); }

void ref_object::add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }

void ref_object::release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace zindrok::pr
