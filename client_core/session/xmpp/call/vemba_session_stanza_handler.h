// Routes the Jingle layer's session-state changes and the presence receiver's
// statuses to the session manager's call sessions: on the caller side (the
// manager's machine is busy) to the caller session of that peer, otherwise
// to the current callee session. An incoming call request goes on only once
// its caller is checked (caller_check); the requests waiting for the
// service's answer, each known by its question's id and refused when the
// answer does not come in time, are the only call state it keeps.
//
// Thread: the XMPP session processor thread, inside the signal emissions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stack/loop/signal.h"

namespace cricket {
class Call;
class PhoneSessionClient;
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

    // The service's answer to the caller check asked under `request_id`: the
    // account's device user names, empty when it gave none or refused. False
    // when no check waits for that id.
    bool onCallerDevices(const std::string& request_id, const std::vector<std::string>& devices);

    // Checks waiting at once beyond this are refused without asking.
    static constexpr size_t kMaxWaitingCallers = 8;
    // A check the service has not answered by then refuses the call.
    static constexpr uint64_t kCallerCheckTimeoutMs = 10000;

  protected:
    // Sends the service the question whose devices `account_id` has; its
    // request id, empty when it could not be sent.
    virtual std::string askService(const std::string& account_id);
    virtual cricket::PhoneSessionClient* phoneClient() const;
    // The domain of this client's own address, the service's.
    virtual std::string ownDomain() const;

  private:
    // An initiate whose account id the service is asked about.
    struct WaitingCaller {
        std::string requestId;
        std::string sessionId;
        std::string initiator;
        std::string sender;
        uint32_t timerId = 0;
    };

    void routeCallerSide(cricket::Call* call, cricket::Session* session, int32_t state);
    void routeCalleeSide(cricket::Call* call, cricket::Session* session, int32_t state);
    void checkCaller(cricket::Call* call, cricket::Session* session);
    void routeInitiate(cricket::Call* call, cricket::Session* session);
    void refuseCaller(cricket::Call* call, cricket::Session* session, const char* why);
    // Takes the waiting check asked under `request_id` off the list.
    std::optional<WaitingCaller> takeWaiting(const std::string& request_id);
    // The session still waiting for `caller`'s check, with its call; null
    // when it is gone or has moved on.
    cricket::Session* findWaitingSession(const WaitingCaller& caller, cricket::Call** call) const;
    void onCallerCheckExpired(const std::string& request_id);

    const std::shared_ptr<vemba_session_manager> manager_;
    std::vector<WaitingCaller> waiting_;
};

}  // namespace vemba
