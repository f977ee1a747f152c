// The processor's call control: call requests forwarded to the call-session
// manager (nothing happens without one), the speaker and mute requests for
// the audio-mode driver and its change notification, and the in-call
// animation request.
// Thread: "WorkingThread", except attachAudioMode (the thread that starts the
// core) and the audio-mode callback (the driver's thread), which only posts.
#pragma once

#include <cstdint>
#include <string>

#include "client_core/common/messaging/message.h"

namespace zindrok::xmpp {

class ProcessorImpl;

class ProcessorCallControl {
  public:
    explicit ProcessorCallControl(ProcessorImpl& processor) : processor_(processor) {}

    // Registers the change callback with the audio-mode driver, when there is
    // one, and resets it with the speaker off.
    void attachAudioMode();
    static void audioModeChanged(bool speaker, bool muted, bool flag);
    void handleAudioControl(const messaging::MsgPtr& message);

    bool isInCall() const;
    // A call placed by the user (30007).
    void makeCall(const messaging::MsgPtr& message);
    void acceptCall();
    void endCall();
    void addVideo();
    void removeVideo();
    void switchCamera();
    // Back in the foreground during a call.
    void toForeground();
    // An in-call animation request (30039).
    void videoAnimation();

  private:
    ProcessorImpl& processor_;
};

}  // namespace zindrok::xmpp
