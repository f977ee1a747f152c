// The screen driver (type 15): keeps the screen on during calls and lets it
// go back to its normal power behaviour afterwards. Platforms override the
// requests they can act on; the rest do nothing.
#pragma once

#include <cstdint>

#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::video {

class ScreenManager : public driver::GenericDriver {
  public:
    int32_t getDriverType() const final { return driver::kScreenManager; }

    virtual void keepOn() {}
    virtual void normal() {}
    virtual void enableAutoOff() {}
    virtual void disableAutoOff() {}

    virtual void setStatus(int32_t status) {
        ZK_LOG_TRACE(ScreenManager, "setStatus %d", status);
        status_ = status;
    }
    virtual int32_t getStatus() const { return status_; }

  private:
    // Only what setStatus stored; nothing sets it before.
    int32_t status_ = 0;
};

}  // namespace zindrok::video
