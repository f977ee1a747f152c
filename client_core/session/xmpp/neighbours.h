// Services of neighbouring subsystems that the session processor and the call
// session manager call. Only what the processor uses is declared here; the
// subsystems that own these
// classes define them, and until they exist the tests link stand-ins. The call
// log (store, unread missed-call number and requests) is built: its headers
// come along for the callers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/connectivity.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/session/animation/animation_manager.h"
#include "client_core/session/call_store/call_store.h"
#include "client_core/session/call_store/unread_missed_call_number.h"
#include "client_core/session/xmpp/tasks/call_log_tasks.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"

namespace buzz {
class XmppClient;
}
namespace zindrok::messaging {
class MessageJingleThread;
}
namespace zindrok::xmpp {
class ProcessorImpl;
}  // namespace zindrok::xmpp



