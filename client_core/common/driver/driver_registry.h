// The process-wide table of platform drivers, one slot per driver type. The
// table only stores pointers: it never creates, owns or deletes a driver, and
// a driver must stay alive while it is registered.
//
// The desktop program registers and unregisters on the GUI thread while no
// core thread uses the table; lookups may come from any thread.
#pragma once

#include <cstdint>

#include "client_core/common/driver/generic_driver.h"

namespace zindrok::driver {

// Driver type ids (slots 0 to 18).
enum : int32_t {
    kCapturer = 1,
    kSecondCapturer = 2,
    kRenderer = 3,
    kH264Capture = 4,
    kRenderEngine = 5,
    kRecorder = 6,
    kPlayer = 7,
    kAudioModeManager = 8,
    kSoundEffPlayer = 9,
    kConnectivity = 10,
    kContactStore = 11,
    kCountryCodes = 12,
    kXmppSocket = 13,
    kDevInfo = 14,
    kScreenManager = 15,
    // The user's data folder; a slot the other platforms leave empty.
    kDataFolder = 16,
    kMicrophone = 17,
    kBufferDelay = 18,
};

inline constexpr int32_t kDriverSlots = 19;

// registerDriver results.
inline constexpr int32_t kRegistered = 0;
inline constexpr int32_t kNullDriver = 1;
inline constexpr int32_t kSlotTaken = 2;  // the table is unchanged
inline constexpr int32_t kBadType = 3;    // type id outside 0 to 18

int32_t registerDriver(GenericDriver* driver);
// Empties the slot of the driver's type, whichever driver it held.
void unregisterDriver(GenericDriver* driver);
// The registered driver of that type, or null (also for ids outside 0 to 18).
GenericDriver* getDriver(int32_t type);

}  // namespace zindrok::driver
