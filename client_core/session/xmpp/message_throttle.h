// The throttle in front of the request dispatch: per message type it lets
// the message pass to the dispatch, forwards it to the media engine (the
// application state machine), does both, acts on it in place, or drops it as
// unknown. Before that the media-engine manager may swallow the message, and
// the "jail" message (10091) only goes to the media engine.
// Runs on the processor thread "WorkingThread"; keeps no state.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "client_core/common/messaging/message.h"

namespace zindrok::xmpp {

enum class ThrottleRoute {
    kUnknown,         // not in the table: logged at ERROR and dropped
    kPass,            // to the dispatch
    kForward,         // to the media engine only
    kForwardAndPass,  // to the media engine, then to the dispatch
    kActAndPass,      // own action, then to the dispatch
    kActOnly,         // own action only
};

// Every row of the table, in type order.
const std::vector<std::pair<int32_t, ThrottleRoute>>& throttleTable();
ThrottleRoute throttleRouteOf(int32_t type);

// What the throttle needs of the processor.
class ThrottleHooks {
  public:
    virtual ~ThrottleHooks() = default;
    // The media-engine manager's filter: the message to go on with, or null.
    virtual messaging::MsgPtr filterMessage(const messaging::MsgPtr& message) = 0;
    // Posts the message to the media engine's receiver.
    virtual void forwardToMediaEngine(const messaging::MsgPtr& message) = 0;
    // The own action of a kActAndPass or kActOnly row (including any
    // forwarding that row does).
    virtual void actInPlace(const messaging::MsgPtr& message) = 0;
};

// True when the message must not be processed further: null, swallowed by
// the media-engine manager, or the jail message (forwarded).
bool msgShouldBeFiltered(const messaging::MsgPtr& message, ThrottleHooks& hooks);

// True when the throttle took the message (forwarded only, handled in place,
// filtered or dropped); false when the dispatch must see it.
bool throttleMessage(const messaging::MsgPtr& message, ThrottleHooks& hooks);

}  // namespace zindrok::xmpp
