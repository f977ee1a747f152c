// The device-information driver (type 14): the identity of this device.
// Besides the device id, the answers default to the desktop's.
#pragma once

#include <cstdint>
#include <string>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::init {

class DevInfo : public driver::GenericDriver {
  public:
    // Platform kinds.
    static constexpr int32_t kAndroid = 0;
    static constexpr int32_t kIos = 1;
    static constexpr int32_t kFeatureTest = 2;
    static constexpr int32_t kPc = 3;
    static constexpr int32_t kMac = 4;
    static constexpr int32_t kWinPhone = 5;

    int32_t getDriverType() const final { return driver::kDevInfo; }
    // A copy of the device id text the driver holds.
    virtual std::string get_device_id() const = 0;
    virtual int32_t get_platform_kind() const { return kPc; }
    // The device's class within its platform; the desktop's driver answers 3
    // (the PC class), which picks the audio pipeline's echo arrangement.
    virtual int32_t get_device_class() const { return 1; }
    // The short type name sent with registration: "PC".
    virtual std::string get_type_name() const { return "PC"; }
    // The full type text, such as "PC_Linux_601".
    virtual std::string get_full_type() const { return "PC"; }
    // Capture capability bits; 0x10 asks the capture engine for a resolution
    // change.
    virtual int32_t get_capabilities() const { return 0; }
    // The description the statistics report carries; the desktop has none.
    virtual std::string get_device_description() const { return {}; }
    // Empty: the stored locale is used.
    virtual std::string get_locale() const { return {}; }
    // Which invitations this device offers (the first and second invite
    // options); the desktop answers 1 to both.
    virtual int32_t get_first_invite_option() const { return 1; }
    virtual int32_t get_invite_mode() const { return 1; }
    // How this device registers its account; the desktop answers 1.
    virtual int32_t get_registration_mode() const { return 1; }
};

}  // namespace zindrok::init
