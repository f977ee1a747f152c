// Routes the Jingle layer's session-state changes and the presence receiver's
// statuses to the session manager's call sessions: on the caller side (the
// manager's machine is busy) to the caller session of that peer, otherwise
// to the current callee session. Owns no call state.
//
// Thread: the XMPP session processor thread, inside the signal emissions.
#pragma once

#include <cstdint>
#include <memory>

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

  private:
    void routeCallerSide(cricket::Call* call, cricket::Session* session, int32_t state);
    void routeCalleeSide(cricket::Call* call, cricket::Session* session, int32_t state);

    const std::shared_ptr<vemba_session_manager> manager_;
};

}  // namespace vemba
