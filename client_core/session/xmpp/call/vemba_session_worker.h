// The media side of one call session: the peer's audio pipeline and its video
// sending (capture) and receiving (render) pipelines, the session description
// elements of the initiate and the accept, and the call's media direction as
// video is added and removed by modify exchanges.
//
// Thread: the XMPP session processor thread; only the pipelines have threads
// of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client_core/libjingle/session/session_client.h"
#include "stack/xmpp/jid.h"

namespace zindrok::audio {
class AudioModeManager;
}
namespace zindrok::network {
class buffer;
}
namespace zindrok::pipeline {
class AudioMediaPipelineImpl;
class VideoCaptureMediaPipeline;
class VideoRenderMediaPipeline;
}  // namespace zindrok::pipeline
namespace zindrok::qos {
class QOSController;
}

namespace vemba {

class vemba_session_manager;
class vemba_call_session;

class vemba_session_worker : public std::enable_shared_from_this<vemba_session_worker> {
  public:
    // Media directions.
    static constexpr int32_t kAudioOnly = 0;
    static constexpr int32_t kSenderOnly = 1;    // this side sends video
    static constexpr int32_t kReceiverOnly = 2;  // this side receives video
    static constexpr int32_t kTwoWay = 3;
    // Kinds of getVideoPipeline.
    static constexpr int32_t kSending = 1;
    static constexpr int32_t kReceiving = 2;

    static std::shared_ptr<vemba_session_worker> create(
        std::shared_ptr<vemba_session_manager> manager, std::shared_ptr<vemba_call_session> session,
        const std::string& peer_jid);

    vemba_session_worker(std::shared_ptr<vemba_session_manager> manager,
                         std::weak_ptr<vemba_call_session> session, const std::string& peer_jid);
    // Runs the clean-up, so no pipeline outlives its worker running.
    virtual ~vemba_session_worker();

    vemba_session_worker(const vemba_session_worker&) = delete;
    vemba_session_worker& operator=(const vemba_session_worker&) = delete;

    std::shared_ptr<zindrok::pipeline::AudioMediaPipelineImpl> create_audio_pipeline(
        const stack::xmpp::Jid& peer);
    // The transport element (with "networktype" and the premium texts) and,
    // until the exchange is complete, the extended configuration.
    std::unique_ptr<cricket::XmlElements> create_session_description(
        const std::string& peer, const std::string& local_candidates, bool initiator);
    void start_worker(const std::string& peer_jid,
                      std::shared_ptr<zindrok::qos::QOSController> channel);
    void register_pipeline_handlers();
    // A video change took effect: `sender` is whose video, `action` "add
    // video" or "remove video".
    void setup_media_channel(const std::string& sender, const std::string& action);
    void switch_camera();
    void start_animation();
    void pause_pipelines();
    void resume_pipelines();
    void cleanup();

    int32_t media_direction() const { return direction_; }

    // The peer's animation arrived (the packet's text is not read).
    static void on_animation(const zindrok::network::buffer& packet);

  private:
    std::string key() const;
    std::shared_ptr<zindrok::pipeline::AudioMediaPipelineImpl> audio_pipeline() const;
    // The peer's video pipelines, made when missing.
    std::shared_ptr<zindrok::pipeline::VideoCaptureMediaPipeline> sending_pipeline();
    std::shared_ptr<zindrok::pipeline::VideoRenderMediaPipeline> receiving_pipeline();
    void start_sender(int32_t mode);
    void setup_media_channel_from_audio_only__(bool peer_sent, const std::string& action,
                                               bool no_sender);
    void setup_media_channel_from_sender_only__(bool peer_sent, const std::string& action);
    void setup_media_channel_from_receiver_only__(bool peer_sent, const std::string& action);
    void setup_media_channel_from_two_way__(bool peer_sent, const std::string& action);
    // The in-call message for the new direction, after its sound.
    void post_direction_message(int32_t type);

    zindrok::audio::AudioModeManager* audio_mode_manager_;
    std::map<std::string, std::shared_ptr<zindrok::pipeline::AudioMediaPipelineImpl>> audio_;
    std::map<std::string, std::shared_ptr<zindrok::pipeline::VideoCaptureMediaPipeline>> sending_;
    std::map<std::string, std::shared_ptr<zindrok::pipeline::VideoRenderMediaPipeline>> receiving_;
    std::shared_ptr<vemba_session_manager> manager_;
    // Weak: the session owns its worker.
    std::weak_ptr<vemba_call_session> session_;
    stack::xmpp::Jid peer_;
    int32_t direction_ = kAudioOnly;
    std::shared_ptr<zindrok::qos::QOSController> channel_;
    bool reporting_ = false;
};

}  // namespace vemba
