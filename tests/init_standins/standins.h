// Test stand-ins of the subsystems that the core start-up and shut-down steps
// reach but that are not built yet, under the names those subsystems will
// have. They define the steps declared in the init layers' pending_steps.h
// and the neighbours' members that the user-info store calls
// (client_core/session/account/neighbours.h). Only tests link them; each
// stand-in goes when its subsystem is built.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message.h"
#include "client_core/session/account/neighbours.h"

namespace zindrok::network {
class network_service;
}

namespace zindrok::init {

// The dynamic-configuration store: five string maps selected by kind 0 to 4.
class DynamicCfg {
  public:
    static void init();
    static void shutdown();
    static DynamicCfg* instance();
    // A kind outside 0 to 4 stores nothing.
    void set_cfg_attr(const std::string& key, const std::string& value, int kind);
    std::string get_cfg_attr(const std::string& key, int kind);

  private:
    pr::mutex lock_;
    std::map<std::string, std::string> maps_[5];  // guarded by lock_
};

}  // namespace zindrok::init


namespace zindrok::pipeline {

class VideoDelayCalc {
  public:
    static VideoDelayCalc* getInstance();
};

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

namespace vemba::videomail {

class VideoMailStore {
  public:
    static VideoMailStore* getInstance();
    virtual ~VideoMailStore() = default;
};

}  // namespace vemba::videomail

namespace zindrok::xmpp {

class AlertManager {
  public:
    static AlertManager* getInstance();
    virtual ~AlertManager() = default;
};

class XmppConnectionManager {
  public:
    static XmppConnectionManager* getInstance();
    virtual ~XmppConnectionManager() = default;
};

}  // namespace zindrok::xmpp

namespace zindrok::animation {

class AnimationManager {
  public:
    static AnimationManager* getInstance();
    virtual ~AnimationManager() = default;
};

}  // namespace zindrok::animation

namespace zindrok::callstore {

class CallStore {
  public:
    static CallStore* getInstance();
    virtual ~CallStore() = default;
};

class UnreadMissedCallNumber {
  public:
    static UnreadMissedCallNumber* getInstance();
    virtual ~UnreadMissedCallNumber() = default;
};

}  // namespace zindrok::callstore

// What the stand-ins saw, for the tests.
namespace zindrok::init_test {

// Whether the media-engine manager exists, and the processor's receiver
// handle (0 when none).
bool mediaEngineManagerExists();
uint32_t processorHandle();
// Types of the messages that reached the session processor's thread, and a
// wait for one of the type (the test's time-out ends a hang).
std::vector<int32_t> processorReceived();
void awaitProcessorReceived(int32_t type);

}  // namespace zindrok::init_test
