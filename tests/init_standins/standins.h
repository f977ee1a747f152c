// Test stand-ins of the subsystems that the core start-up and shut-down steps
// reach but that are not built yet, under the names those subsystems will
// have. They define the steps declared in the init layers' pending_steps.h;
// the neighbours of the session processor and the user-info store come from
// tests/standins, which the sequence tests link beside these. Only tests link
// them; each stand-in goes when its subsystem is built.
#pragma once

#include <string>

#include "client_base/pr/mutex.h"

namespace zindrok::pipeline {

class CameraMgr {
  public:
    static CameraMgr* instance();
    CameraMgr();
    // Takes its lock once more (late users may), then the lock goes with it.
    ~CameraMgr();
    int current() const { return current_; }
    int count() const { return count_; }
    bool initialized() const { return initialized_; }

  private:
    pr::mutex lock_;
    int current_ = 0;
    int count_ = 0;
    bool initialized_ = false;
};

class VideoRateController {
  public:
    static VideoRateController* instance();
};

class VideoRateGauge {
  public:
    static VideoRateGauge* instance();
};

}  // namespace zindrok::pipeline

