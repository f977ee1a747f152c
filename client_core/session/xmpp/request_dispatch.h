// The parts of the request dispatch that decide before any task is made:
// which types it handles, what still passes while the media-engine manager
// is suspended, when a held request nudges a new login, and the 1000 ms
// retry of the requests a call or a running address-book sync blocks.
// Runs on the processor thread "WorkingThread".
#pragma once

#include <cstdint>
#include <vector>

#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_jingle_receiver.h"

namespace zindrok::xmpp {

inline constexpr int64_t kDispatchRetryMs = 1000;
inline constexpr int64_t kLoginNudgeAfterMs = 6000;
inline constexpr int32_t kMediaEngineSuspended = 2;  // "kSuspended"

// Every type the dispatch has a case for, in type order.
const std::vector<int32_t>& dispatchedTypes();
bool isDispatchedType(int32_t type);

// While suspended only the idle-time check (10099, 10109) and the push
// wake-up (30087) are handled.
bool handledWhileSuspended(int32_t type);

// The dispatch's entry: true when the message goes on to its case. Drops a
// suspended-state message silently and logs an unknown type at ERROR
// ("Not handled message <type>").
bool dispatchEntry(int32_t type, int32_t mediaEngineState);

// True when more than 6000 ms passed since the last connect attempt
// (unsigned difference; a processor that never connected, 0, qualifies).
bool shouldNudgeLogin(int64_t nowMs, int64_t lastConnectAttemptMs);

// When `blocked`, posts the message again to `self` after 1000 ms and
// returns true: the caller stops and sees it again later.
bool retryLaterWhen(bool blocked, messaging::MessageJingleReceiver& self,
                    const messaging::MsgPtr& message);

}  // namespace zindrok::xmpp
