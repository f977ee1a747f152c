// The sounds and device set-up of a call's phases (ring, ring-back, in call,
// end, idle), played through the sound-effects manager made with this part.
//
// Thread: the owner's (the call-session manager's processor thread).
#pragma once

#include <memory>

namespace zindrok::audio {
class SoundEffManager;
}

namespace vemba {

class call_sounds {
  public:
    call_sounds();
    ~call_sounds();
    call_sounds(const call_sounds&) = delete;
    call_sounds& operator=(const call_sounds&) = delete;

    void ring_back();
    void ring();
    void in_video_call();
    void in_audio_call();
    void end_call();
    void idle();
    // A call is over: its end sound, then the idle set-up.
    void call_ended();

  private:
    const std::unique_ptr<zindrok::audio::SoundEffManager> effects_;
};

}  // namespace vemba
