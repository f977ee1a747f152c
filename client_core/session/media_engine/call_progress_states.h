// The states of a call whose media runs, one per media shape: audio only,
// audio with one-way video, audio with two-way video. The call session layer
// announces each change of shape (10026, 10027, 10028). Each runs the common
// call table first (UICallState).
#pragma once

#include "client_core/session/media_engine/ui_call_state.h"

namespace zindrok::xmpp {

// Audio only. Posts 35023.
class UIAudioInProgressState : public UICallState {
  public:
    UIAudioInProgressState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// What the two video states share: camera changes and the animation go on
// to the user interface; the last animation flag is kept for the broadcast.
class UIVideoInProgressState : public UICallState {
  public:
    using UICallState::UICallState;
    bool animationFlag() const { return animationFlag_; }

  protected:
    // The shared rows (35083, 35089, 10113); true when the type was one.
    bool handleVideoRow(int32_t type, const messaging::MsgPtr& message);
    // Posts 35025 or 35069 filled from the trigger message and the state.
    template <int32_t Event>
    void postProgress();

  private:
    bool animationFlag_ = false;
};

// Audio with one-way video. Posts 35025.
class UIAudioVideoInProgressState : public UIVideoInProgressState {
  public:
    UIAudioVideoInProgressState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// Audio with two-way video. Posts 35069.
class UIAudio2WayVideoInProgressState : public UIVideoInProgressState {
  public:
    UIAudio2WayVideoInProgressState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

}  // namespace zindrok::xmpp
