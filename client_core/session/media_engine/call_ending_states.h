// The states in which a call ends: the disconnecting state waits for the
// call session layer to finish with the call and goes back to the screen the
// call started from; the missed-call and call-error states show what happened
// until the user clears or acknowledges it, and are signed-in screens
// meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "client_core/session/media_engine/ui_call_receivable_state.h"
#include "client_core/session/media_engine/ui_call_state.h"

namespace zindrok::xmpp {

// Waits for 10029 and ignores everything else. Posts 35085; after going back,
// 35113 for a call the callee missed and 35112 when the call ended in the
// background follow the screen's own event.
class UICallDisconnectingState : public UICallState {
  public:
    UICallDisconnectingState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;

    void setPeerAccountId(std::string id) { peerAccountId_ = std::move(id); }
    void setDisplayName(std::string name) { displayName_ = std::move(name); }
    void setMissed(bool missed) { missed_ = missed; }
    void setBackground(bool background) { background_ = background; }

  private:
    std::string peerAccountId_;
    std::string displayName_;
    bool missed_ = false;
    bool background_ = false;
};

// A call not answered or rejected. Posts 35073 until cleared (30079); a
// call back (30007) is pushed above it.
class UIMissedCallState : public UICallReceivableState {
  public:
    UIMissedCallState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;

    void setPeerAccountId(std::string id) { peerAccountId_ = std::move(id); }
    void setDisplayName(std::string name) { displayName_ = std::move(name); }
    void setCallText(std::string text) { callText_ = std::move(text); }
    // Seconds since 1970 UTC; 0 when not stamped.
    void setTime(int32_t time) { time_ = time; }

  private:
    std::string peerAccountId_;
    std::string displayName_;
    std::string callText_;
    int32_t time_ = 0;
};

// A call that could not be made or failed. Posts 35019 until acknowledged
// (30025).
class UICallErrorState : public UICallReceivableState {
  public:
    UICallErrorState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
    void setErrorText(std::string text) { errorText_ = std::move(text); }
    const std::string& errorText() const { return errorText_; }

  private:
    std::string errorText_;
};

// A missed-call state (not pushed); time 0 stamps it with the current time.
UIStatePtr generateMissedCallState(const std::string& peerAccountId, const std::string& displayName,
                                   const std::string& callText, int32_t time);

// The current time in seconds since 1970, its low 32 bits.
int32_t nowSeconds();

}  // namespace zindrok::xmpp
