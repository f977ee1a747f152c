// The desktop's screen driver: it logs the screen requests and changes
// nothing (the desktop keeps the screen's power behaviour as it is).
#pragma once

#include "client_core/common/driver/screen_manager.h"

namespace zindrok::video {

class ScreenManagerCommon : public ScreenManager {
  public:
    void keepOn() override;
    void normal() override;
    void enableAutoOff() override;
    void disableAutoOff() override;
};

}  // namespace zindrok::video
