// In-call effects: the animation that either party of a video call can start
// (9000 ms) and, when the peer's client is too old for it, the warning
// "Callee needs to upgrade" (5000 ms). At most one effect runs at a time. The
// manager talks to the user interface only through internal messages to
// "jingle" (10113 for the animation, 10104 for the warning), which the
// in-call states turn into events; whether the effect is usable comes from
// the dynamic configuration's "kiss".
//
// Thread: requests come from "WorkingThread", the end timers run on
// "MediaEngineThread", stopAll comes from the in-call states there. Every
// start and end holds lock_ for its whole run, the post and the timer call
// included.
#pragma once

#include <cstdint>
#include <string>

#include "client_base/pr/mutex.h"
#include "client_base/util/singleton.h"

namespace zindrok::animation {

class AnimationManager : public Singleton<AnimationManager> {
  public:
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kWarningShown = 1;
    static constexpr int32_t kAnimating = 2;
    static constexpr uint64_t kAnimationMs = 9000;
    static constexpr uint64_t kWarningMs = 5000;
    static constexpr const char* kFeatureKey = "kiss";

    // Null before the session start-up made the class lock and after shut-down.
    static AnimationManager* getInstance();

    // Starts the effect that "kiss" calls for: the animation for
    // "available", the warning for "callee_upgrade"; logs anything else.
    void handleRequest();
    // True when the dynamic configuration holds the key with the value
    // "available".
    static bool isFeatureAvailable(const std::string& key);
    bool isActive();

    // Start an effect when none runs.
    void startAnimation();
    void startWarning();
    // End their own effect when it runs; the timers call them too.
    void onAnimationCompleted();
    void onDismissWarning();
    void stopAll();

  private:
    friend class Singleton<AnimationManager>;
    AnimationManager() = default;

    // Under lock_: posts the start message and arms the end timer.
    void start(int32_t effect, uint64_t delayMs);
    // Under lock_: posts the end message and cancels the timer.
    void end(int32_t effect);
    // A timer's end, ignored when it belongs to an effect that already ended.
    void expire(uint64_t generation, int32_t effect);

    pr::mutex lock_;
    uint32_t timerId_ = 0;     // guarded by lock_
    int32_t effect_ = kIdle;   // guarded by lock_
    uint64_t generation_ = 0;  // guarded by lock_; one per started effect
};

}  // namespace zindrok::animation
