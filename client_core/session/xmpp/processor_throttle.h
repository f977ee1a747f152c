// The processor's side of the throttle in front of the dispatch: the
// media-engine manager's filter, forwarding to the media engine, and the own
// action of every row of the throttle table that acts in place (a table
// keyed by message type; a row without an entry only passes or stops).
// Thread: "WorkingThread".
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "client_core/common/messaging/message.h"

namespace zindrok::xmpp {

class ProcessorImpl;

class ProcessorThrottle {
  public:
    explicit ProcessorThrottle(ProcessorImpl& processor);

    bool msgShouldBeFiltered(const messaging::MsgPtr& message);
    bool throttleMessage(const messaging::MsgPtr& message);
    void throttleAction(const messaging::MsgPtr& message);

  private:
    using Action = std::function<void(const messaging::MsgPtr&)>;

    void addActions();
    void add(std::initializer_list<int32_t> types, Action action);
    // A registration (every value) or saved personal info (what it carries)
    // into the user-info store.
    void storePersonalData(const messaging::MsgPtr& message);
    void clearAndForward(int32_t type, const messaging::MsgPtr& message);

    ProcessorImpl& processor_;
    std::unordered_map<int32_t, Action> actions_;
};

}  // namespace zindrok::xmpp
