#include "client_core/common/driver/driver_registry.h"

#include <atomic>

namespace zindrok::driver {

namespace {
// Atomic slots: lookups run on any thread while registration is on the GUI
// thread, so a slot is published whole.
std::atomic<GenericDriver*> g_slots[kDriverSlots];

bool inTable(int32_t type) { return type >= 0 && type < kDriverSlots; }
}  // namespace

int32_t registerDriver(GenericDriver* driver) {
    if (driver == nullptr) return kNullDriver;
    int32_t type = driver->getDriverType();
    if (!inTable(type)) return kBadType;
    GenericDriver* expected = nullptr;
    if (!g_slots[type].compare_exchange_strong(expected, driver, std::memory_order_acq_rel))
        return kSlotTaken;
    return kRegistered;
}

void unregisterDriver(GenericDriver* driver) {
    if (driver == nullptr) return;
    int32_t type = driver->getDriverType();
    if (inTable(type)) g_slots[type].store(nullptr, std::memory_order_release);
}

GenericDriver* getDriver(int32_t type) {
    return inTable(type) ? g_slots[type].load(std::memory_order_acquire) : nullptr;
}

}  // namespace zindrok::driver
