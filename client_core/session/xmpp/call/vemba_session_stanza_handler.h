// Routes the Jingle layer's session-state changes and the presence receiver's
// statuses to the session manager's call sessions: on the caller side (the
// manager's machine is busy) to the caller session of that peer, otherwise
// to the current callee session. An incoming call request goes on only once
// its caller is checked (caller_check); the requests waiting for the
// service's answer are the only call state it keeps.
//
// Thread: the XMPP session processor thread, inside the signal emissions.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "stack/loop/signal.h"

namespace cricket {
class Call;
class Session;
}  // namespace cricket

namespace zindrok::xmpp {
struct Status;
}

namespace vemba {

class vemba_session_manager;

class vemba_session_stanza_handler {
  public:
    virtual ~vemba_session_stanza_handler() = default;
    virtual void OnSessionState(cricket::Call* call, cricket::Session* session, int32_t state) = 0;
    virtual void OnStatusUpdate(const zindrok::xmpp::Status& status) = 0;
};

class vemba_session_stanza_handler_impl
    : public vemba_session_stanza_handler,
      public stack::loop::SlotOwner,
      public std::enable_shared_from_this<vemba_session_stanza_handler_impl> {
  public:
    explicit vemba_session_stanza_handler_impl(std::shared_ptr<vemba_session_manager> manager);

    void OnSessionState(cricket::Call* call, cricket::Session* session, int32_t state) override;
    void OnStatusUpdate(const zindrok::xmpp::Status& status) override;

    // Whether the next contact resolver answer is for a caller check: the
    // service answers in order, and the checks asked first come first.
    bool awaitsCallerDevices() const { return !waiting_.empty(); }
    // The service's answer to the oldest check asked: the account's device
    // user names, empty when it gave none or an error.
    void onCallerDevices(const std::vector<std::string>& devices);

    // Checks waiting at once beyond this are refused without asking.
    static constexpr size_t kMaxWaitingCallers = 8;

  private:
    // An initiate whose account id the service is asked about.
    struct WaitingCaller {
        std::string sessionId;
        std::string initiator;
        std::string sender;
    };

    void routeCallerSide(cricket::Call* call, cricket::Session* session, int32_t state);
    void routeCalleeSide(cricket::Call* call, cricket::Session* session, int32_t state);
    void checkCaller(cricket::Call* call, cricket::Session* session);
    void routeInitiate(cricket::Call* call, cricket::Session* session);
    void refuseCaller(cricket::Call* call, cricket::Session* session, const char* why);

    const std::shared_ptr<vemba_session_manager> manager_;
    std::deque<WaitingCaller> waiting_;  // in the order asked
};

}  // namespace vemba
