// The processor's request dispatch: what the signalling side does with one
// message that passed the throttle, from the entry decisions (request
// dispatch) to a new, not yet started IQ task. Beside the throttle table it
// keeps a table keyed by message type; each entry acts in place or makes its
// task through the processor's makeTask.
// Thread: "WorkingThread".
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <unordered_map>

#include "client_core/common/messaging/message.h"
#include "client_core/session/xmpp/processor_impl.h"

namespace zindrok::xmpp {

class ProcessorDispatch {
  public:
    explicit ProcessorDispatch(ProcessorImpl& processor);

    stack::loop::Task* messageToTask(const messaging::MsgPtr& message);
    // The processor's own rule for making a task on the current client.
    stack::loop::Task* makeTask(const messaging::MsgPtr& message,
                                const ProcessorImpl::TaskMaker& maker);
    void DoContactFilter();

  private:
    using Entry = std::function<stack::loop::Task*(const messaging::MsgPtr&)>;
    using Action = std::function<void(const messaging::MsgPtr&)>;

    void addEntries();
    void add(std::initializer_list<int32_t> types, Entry entry);
    // An entry that acts in place and makes no task.
    void addAction(std::initializer_list<int32_t> types, Action action);

    bool isValidated() const;
    // Queues the message until the account is validated; true when queued.
    bool holdUntilValidated(const messaging::MsgPtr& message);
    // The same with the entry's own DEBUG line ("<dispatch>: <note>") first.
    bool holdUntilValidated(const messaging::MsgPtr& message, const char* note);
    // The queueing itself, for a caller that found the account not validated.
    void queueUntilValidated(const messaging::MsgPtr& message);
    // Posts a login request to "jingle" when the last attempt is over 6 s old.
    void nudgeLogin();

    stack::loop::Task* registrationRoad(const messaging::MsgPtr& message);
    stack::loop::Task* startValidation(const messaging::MsgPtr& message);
    stack::loop::Task* validationRequest(const messaging::MsgPtr& message);
    stack::loop::Task* contactFilterRequest(const messaging::MsgPtr& message);
    stack::loop::Task* contactFilterTrigger(const messaging::MsgPtr& message);
    stack::loop::Task* addressBookNextPage(const messaging::MsgPtr& message);
    stack::loop::Task* linkingStatus(const messaging::MsgPtr& message);
    stack::loop::Task* invitation(const messaging::MsgPtr& message);
    stack::loop::Task* deviceToken(const messaging::MsgPtr& message);
    stack::loop::Task* callLog(const messaging::MsgPtr& message);
    stack::loop::Task* contactSearch(const messaging::MsgPtr& message);
    stack::loop::Task* contactAddition(const messaging::MsgPtr& message);
    stack::loop::Task* sendValidationCode(const messaging::MsgPtr& message);
    stack::loop::Task* unreadMissedCallNumber(const messaging::MsgPtr& message);
    void networkChange(const messaging::MsgPtr& message);
    void toBackground(const messaging::MsgPtr& message);

    ProcessorImpl& processor_;
    std::unordered_map<int32_t, Entry> entries_;
};

}  // namespace zindrok::xmpp
