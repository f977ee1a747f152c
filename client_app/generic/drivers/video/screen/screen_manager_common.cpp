#include "client_app/generic/drivers/video/screen/screen_manager_common.h"

namespace zindrok::video {

void ScreenManagerCommon::keepOn() { ZK_LOG_TRACE(ScreenManager, "keepOn"); }
void ScreenManagerCommon::normal() { ZK_LOG_TRACE(ScreenManager, "normal"); }
void ScreenManagerCommon::enableAutoOff() { ZK_LOG_TRACE(ScreenManager, "enableAutoOff"); }
void ScreenManagerCommon::disableAutoOff() { ZK_LOG_TRACE(ScreenManager, "disableAutoOff"); }

}  // namespace zindrok::video
