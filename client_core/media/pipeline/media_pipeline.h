// The base of a call's media pipelines: its name, lock and life state, and the
// call's quality-control front end once negotiation is done. The session
// worker starts a pipeline through negotiationDone and stops it through the
// derived stop, which ends in markStopped.
//
// Threads: the session worker's and those that report negotiation; the lock
// is re-entrant, so a derived handle_negotiation_done may take it again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client_base/pr/mutex.h"

namespace zindrok::network {
class buffer;
}
namespace zindrok::qos {
class QOSController;
}

namespace zindrok::pipeline {

class MediaPipeline : public std::enable_shared_from_this<MediaPipeline> {
  public:
    static constexpr int32_t kNew = 0;
    static constexpr int32_t kStarted = 1;
    static constexpr int32_t kStopped = 2;

    explicit MediaPipeline(const std::string& name);
    virtual ~MediaPipeline();
    MediaPipeline(const MediaPipeline&) = delete;
    MediaPipeline& operator=(const MediaPipeline&) = delete;

    virtual void stop() = 0;
    // Stores the front end; true when it is not empty.
    virtual bool handle_negotiation_done(std::shared_ptr<qos::QOSController> qos);
    virtual void reservedHook1() {}
    virtual void reservedHook2() {}

    // The start step: from new or stopped, the state becomes started and
    // handle_negotiation_done runs; a started pipeline is not started twice.
    void negotiationDone(std::shared_ptr<qos::QOSController> qos);
    // From new or started: empties the front end and sets stopped.
    void markStopped();

    // Control packets of the call's channel, between start and stop: the
    // handler of a packet type (it runs on the network poll thread), and a
    // text sent with a type. Without a front end both log and do nothing.
    using packet_handler = std::function<void(const network::buffer& packet)>;
    void registerPacketHandler(packet_handler handler, uint8_t packet_type);
    void sendPacket(const std::string& text, uint8_t packet_type);

    int32_t state();
    const std::string& name() const { return name_; }

  protected:
    std::shared_ptr<qos::QOSController> qos_;  // guarded by lock_
    pr::mutex lock_;

  private:
    std::string name_;
    int32_t state_ = kNew;  // guarded by lock_
};

}  // namespace zindrok::pipeline
