// The process-wide owner of the XMPP session processor and the media engine,
// and the application's power state: kNormal while the client is connected
// or may connect, kSuspended after it logged out because the application went
// to the background or the user was idle. Every message that reaches the
// processor through the bus passes the manager's gate first (filterMessage),
// which counts user activity, takes the network-change, background and
// foreground messages, drops internal messages while suspended and signs in
// again when a user request arrives while suspended. Once the idle check is
// on, 70000 ms without activity put the application in the background.
//
// Thread: the gate, its filters and the idle check run on the processor's
// thread ("WorkingThread"); the activity count, the check flag and the idle
// generation are touched only there. The power state and the in-background
// flag are read from other threads and guarded by lock_. The instance is made
// and destroyed by the session start-up and shut-down.
#pragma once

#include <cstdint>
#include <memory>

#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message.h"
#include "client_core/session/host/session_host.h"

namespace zindrok::messaging {
class MessageJingleThread;
}

namespace zindrok::xmpp {

class MediaEngine;
class ProcessorImpl;

class MediaEngineManager final : public session::EngineHost {
  public:
    static constexpr int32_t kNormal = 1;
    static constexpr int32_t kSuspended = 2;
    static constexpr int64_t kIdleTimeoutMs = 70000;
    static constexpr int32_t kIdleTimeoutType = 10109;

    // The instance, made on first use once the start-up has made its lock;
    // null before start-up and after shut-down.
    static MediaEngineManager* getInstance();

    // Makes the media engine and the processor (registered under "jingle");
    // the session start-up hands it to the session host.
    MediaEngineManager();
    // Stops the processor and the engine.
    ~MediaEngineManager() override;
    MediaEngineManager(const MediaEngineManager&) = delete;
    MediaEngineManager& operator=(const MediaEngineManager&) = delete;

    std::shared_ptr<ProcessorImpl> getProcessor();
    // The processor's message thread (its own receiver); empty without one.
    std::shared_ptr<messaging::MessageJingleThread> getProcessorReceiver() override;
    std::shared_ptr<messaging::MessageJingleThread> engineThread() override;
    std::shared_ptr<MediaEngine> getMediaEngine();
    // Starts the media engine's thread, then the processor's; false without
    // a processor.
    bool startProcessor();
    void stopProcessor();

    void suspend() override;
    void resume();
    int32_t getState() override;
    bool isInBackground() override;
    void setInBackground(bool inBackground);

    // 30001..34999 except the wake-up 30087.
    static bool isUserRequest(int32_t type);
    // A call runs or the address-book sync is not idle.
    bool isBusy();

    // The gate: the message to handle, or null when the processor must drop it.
    messaging::MsgPtr filterMessage(const messaging::MsgPtr& message) override;
    messaging::MsgPtr filterNetworkMessage(const messaging::MsgPtr& message);
    messaging::MsgPtr filterBackgroundMessage(const messaging::MsgPtr& message);
    messaging::MsgPtr filterForegroundMessage(const messaging::MsgPtr& message);
    // Switches the idle check on (for good) on the first device-token update,
    // or on a device class other than 0 and 3; true when it did.
    bool resetActivityFlag(const messaging::MsgPtr& message);
    // Starts a new 70000 ms period: forgets the counted activity and arms the
    // one idle-timeout message of the period, withdrawing an earlier one.
    void startActivityCheck();
    // The period's idle-timeout message came through: another period when
    // there was activity, else the background request.
    void completeActivityCheck() override;

    // Test seams, read on the processor's thread.
    bool activityCheckOnForTest() const { return activityCheckOn_; }

  private:
    // Posts a new login request to "jingle"; with flag11False its field 11
    // is present and false.
    static void postLogin(bool flag11False);
    // True for an idle-timeout message of an earlier period.
    bool isStaleIdleTimeout(const messaging::Message& message) const;
    void countActivity(int32_t type);

    bool inBackground_ = false;  // guarded by lock_
    int32_t state_ = kNormal;    // guarded by lock_
    pr::mutex lock_;
    int32_t activityCount_ = 0;     // processor thread
    bool activityCheckOn_ = false;  // processor thread
    uint32_t idleGeneration_ = 0;   // processor thread
    std::shared_ptr<MediaEngine> engine_;
    std::shared_ptr<ProcessorImpl> processor_;
};

}  // namespace zindrok::xmpp
