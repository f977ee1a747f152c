// The processor's presence keep-alive: one presence now, the next 60 to
// 180 s later, sent only while a validated session is open.
// Thread: "WorkingThread".
#pragma once

#include <cstdint>
#include <string>

namespace zindrok::xmpp {

class ProcessorImpl;

class ProcessorPresence {
  public:
    explicit ProcessorPresence(ProcessorImpl& processor) : processor_(processor) {}

    // Re-arms the timer, then sends through the processor's sendPresence.
    void onTimer();
    // The call session manager's presence, to `target` or to all ("").
    void send(const std::string& target);
    void stop();
    uint32_t timerId() const { return timerId_; }

  private:
    ProcessorImpl& processor_;
    uint32_t timerId_ = 0xFFFFFFFF;  // ProcessorImpl::kNoTimer
};

}  // namespace zindrok::xmpp
