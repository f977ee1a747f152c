// The id of the current call, with the generator that makes it and the
// session ids: an outgoing call takes a fresh one, an incoming call the
// caller's, and it is forgotten when the call ends.
//
// Thread: the owner's (the call-session manager's processor thread).
#pragma once

#include <string>

#include "client_core/session/xmpp/call/call_id_generator.h"

namespace vemba {

class current_call_id {
  public:
    const std::string& get() const { return id_; }
    void set(const std::string& id) { id_ = id; }
    // A fresh id for an outgoing call, which becomes the current one.
    const std::string& start_new();
    // An id for a session; the current call's id stays.
    std::string new_session_id() { return generator_.next(); }
    void clear() { id_.clear(); }

  private:
    call_id_generator generator_;
    std::string id_;
};

}  // namespace vemba
