#include "client_core/session/xmpp/call/vemba_session_worker.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/network_manager.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/libjingle/session/p2p_transport.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/media/pipeline/audio_media_pipeline.h"
#include "client_core/media/pipeline/camera_mgr.h"
#include "client_core/media/pipeline/media_pipeline.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/pipeline/video_capture_media_pipeline.h"
#include "client_core/media/pipeline/video_render_media_pipeline.h"
#include "client_core/session/animation/animation_manager.h"
#include "client_core/session/sound_eff/sound_eff_manager.h"
#include "client_core/session/xmpp/call/call_ui_notifier.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "stack/loop/thread_checker.h"

namespace vemba {

namespace xmpp = zindrok::xmpp;
using zindrok::init::DynamicCfg;
using zindrok::pipeline::AudioMediaPipelineImpl;
using zindrok::pipeline::MediaPipelineFactory;
using zindrok::pipeline::VideoCaptureMediaPipeline;
using zindrok::pipeline::VideoRenderMediaPipeline;

namespace {

constexpr const char* kAddVideo = "add video";
constexpr const char* kRemoveVideo = "remove video";
constexpr int32_t kAudioOnlyType = 10026;
constexpr int32_t kOneWayVideoType = 10027;
constexpr int32_t kTwoWayVideoType = 10028;
const stack::xml::QName kNetworkType{"", "networktype"};
const stack::xml::QName kCallKey{"", "call_key"};
const stack::xml::QName kCallUrl{"", "call_url"};

}  // namespace

std::shared_ptr<vemba_session_worker> vemba_session_worker::create(
    std::shared_ptr<vemba_session_manager> manager, std::shared_ptr<vemba_call_session> session,
    const std::string& peer_jid) {
    return std::make_shared<vemba_session_worker>(std::move(manager), session, peer_jid);
}

vemba_session_worker::vemba_session_worker(std::shared_ptr<vemba_session_manager> manager,
                                           std::weak_ptr<vemba_call_session> session,
                                           const std::string& peer_jid)
    : audio_mode_manager_(dynamic_cast<zindrok::audio::AudioModeManager*>(
          zindrok::driver::getDriver(zindrok::driver::kAudioModeManager))),
      manager_(std::move(manager)),
      session_(std::move(session)),
      peer_(peer_jid) {}

vemba_session_worker::~vemba_session_worker() { cleanup(); }

std::string vemba_session_worker::key() const { return peer_.Bare().Str(); }

std::shared_ptr<AudioMediaPipelineImpl> vemba_session_worker::audio_pipeline() const {
    auto it = audio_.find(key());
    return it == audio_.end() ? nullptr : it->second;
}

std::shared_ptr<AudioMediaPipelineImpl> vemba_session_worker::create_audio_pipeline(
    const stack::xmpp::Jid& peer) {
    const std::string name = peer.Bare().Str();
    std::shared_ptr<AudioMediaPipelineImpl> pipeline;
    if (auto* factory = MediaPipelineFactory::getInstance()) {
        pipeline.reset(factory->createAudioPipeline(name));
    }
    audio_[name] = pipeline;
    ZK_LOG_TRACE(jingle, "Added %s into audio pipelines", name.c_str());
    return pipeline;
}

namespace {

// The peer's pipeline of one kind: the one made before, else a new one from
// the factory (kept even when empty, so the failure is logged once).
template <class Pipeline, class Make>
std::shared_ptr<Pipeline> pipeline_for(std::map<std::string, std::shared_ptr<Pipeline>>& pipelines,
                                       const std::string& name, const char* kind, Make make) {
    auto it = pipelines.find(name);
    if (it != pipelines.end() && it->second) return it->second;
    std::shared_ptr<Pipeline> pipeline;
    if (auto* factory = MediaPipelineFactory::getInstance()) pipeline.reset(make(*factory));
    pipelines[name] = pipeline;
    if (!pipeline) ZK_LOG_WARN(jingle, "created video %s pipeline is null", kind);
    ZK_LOG_TRACE(jingle, "Added %s into video %s pipelines", name.c_str(), kind);
    return pipeline;
}

}  // namespace

std::shared_ptr<VideoCaptureMediaPipeline> vemba_session_worker::sending_pipeline() {
    const std::string name = key();
    return pipeline_for(sending_, name, "sending", [&](MediaPipelineFactory& factory) {
        return factory.createVideoCapturePipeline(name);
    });
}

std::shared_ptr<VideoRenderMediaPipeline> vemba_session_worker::receiving_pipeline() {
    const std::string name = key();
    return pipeline_for(receiving_, name, "receiving", [&](MediaPipelineFactory& factory) {
        return factory.createVideoRenderPipeline(name);
    });
}

std::unique_ptr<cricket::XmlElements> vemba_session_worker::create_session_description(
    const std::string&, const std::string& local_candidates, bool initiator) {
    DynamicCfg* store = DynamicCfg::get_instance();
    cricket::P2PTransportCandidates candidates;
    candidates.candidates = local_candidates;
    if (initiator && store != nullptr) candidates.entries = store->get_override_cfgs();
    ZK_LOG_TRACE(jingle, "p2p_candidates");
    auto elements = std::make_unique<cricket::XmlElements>();
    std::unique_ptr<stack::xml::Element> transport = candidates.WriteTransportElement();
    transport->SetAttr(kNetworkType, zindrok::network::connection_type_string());
    if (auto* contacts = zindrok::contacts::ContactManager::getInstance()) {
        const std::string premium_key = contacts->getPremiumKey();
        if (!premium_key.empty()) {
            transport->SetAttr(kCallKey, premium_key);
            transport->SetAttr(kCallUrl, contacts->getPremiumData());
        }
    }
    elements->push_back(std::move(transport));
    if (store != nullptr && store->get_exchange_state() != DynamicCfg::kExtendedSettled) {
        ZK_LOG_INFO(jingle, "Setting extendedconfig element in session");
        cricket::P2PExtendedConfig config;
        if (initiator) {
            store->retreiveCapabilities();
            config.entries = store->get_extended_cfgs();
            store->set_exchange_state(DynamicCfg::kExtendedOffered);
        } else {
            config.entries = store->get_session_extended_cfgs();
            store->set_exchange_state(DynamicCfg::kExtendedSettled);
        }
        elements->push_back(config.Write(!initiator));
    }
    return elements;
}

void vemba_session_worker::start_worker(const std::string&,
                                        std::shared_ptr<zindrok::qos::QOSController> channel) {
    VEMBA_DCHECK_THREAD(!manager_ || manager_->on_message_thread());
    if (!reporting_) {
        reporting_ = true;
        if (auto* delays = zindrok::pipeline::VideoDelayCalc::getInstance()) delays->start();
    }
    ZK_LOG_TRACE(jingle, "start session worker, remote id %s", key().c_str());
    channel_ = std::move(channel);
    if (std::shared_ptr<AudioMediaPipelineImpl> audio = audio_pipeline()) {
        audio->start(channel_);
    }
}

void vemba_session_worker::on_animation(const zindrok::network::buffer&) {
    ZK_LOG_TRACE(jingle, "onAnimation");
    if (auto* animation = zindrok::animation::AnimationManager::getInstance()) {
        animation->handleRequest();
    }
}

void vemba_session_worker::register_pipeline_handlers() {
    ZK_LOG_TRACE(jingle, "register pipeline handler, remote id %s", key().c_str());
    if (std::shared_ptr<AudioMediaPipelineImpl> audio = audio_pipeline()) {
        // The handler touches nothing of the worker, which may go first.
        audio->registerPacketHandler(&vemba_session_worker::on_animation,
                                     vemba_call_session::kAnimationDataType);
    }
}

void vemba_session_worker::start_animation() {
    VEMBA_DCHECK_THREAD(!manager_ || manager_->on_message_thread());
    ZK_LOG_TRACE(jingle, "start Animation ");
    if (!peer_.IsValid()) {
        ZK_LOG_TRACE(jingle, "nothing to animate %s", peer_.Str().c_str());
        return;
    }
    if (std::shared_ptr<AudioMediaPipelineImpl> audio = audio_pipeline()) {
        audio->sendPacket("start", vemba_call_session::kAnimationDataType);
    }
}

void vemba_session_worker::switch_camera() {
    VEMBA_DCHECK_THREAD(!manager_ || manager_->on_message_thread());
    if (std::shared_ptr<VideoCaptureMediaPipeline> sender = sending_pipeline()) {
        sender->changeCamera();
    } else {
        ZK_LOG_TRACE(jingle, "no pipeline");
    }
}

void vemba_session_worker::pause_pipelines() {
    VEMBA_DCHECK_THREAD(!manager_ || manager_->on_message_thread());
    auto it = receiving_.find(key());
    if (it != receiving_.end() && it->second) it->second->pause();
}

void vemba_session_worker::resume_pipelines() {
    VEMBA_DCHECK_THREAD(!manager_ || manager_->on_message_thread());
    auto receiver = receiving_.find(key());
    if (receiver != receiving_.end() && receiver->second &&
        (direction_ == kReceiverOnly || direction_ == kTwoWay)) {
        receiver->second->resume();
    }
    auto sender = sending_.find(key());
    if (sender != sending_.end() && sender->second &&
        (direction_ == kSenderOnly || direction_ == kTwoWay)) {
        sender->second->start(nullptr);
    }
}

// ---- Media direction ----

void vemba_session_worker::setup_media_channel(const std::string& sender,
                                               const std::string& action) {
    VEMBA_DCHECK_THREAD(!manager_ || manager_->on_message_thread());
    const bool peer_sent = sender == key();
    switch (direction_) {
        case kAudioOnly:
            setup_media_channel_from_audio_only__(peer_sent, action, sender.empty());
            break;
        case kSenderOnly:
            setup_media_channel_from_sender_only__(peer_sent, action);
            break;
        case kReceiverOnly:
            setup_media_channel_from_receiver_only__(peer_sent, action);
            break;
        case kTwoWay:
            setup_media_channel_from_two_way__(peer_sent, action);
            break;
        default:
            break;
    }
}

void vemba_session_worker::start_sender(int32_t mode) {
    std::shared_ptr<VideoCaptureMediaPipeline> pipeline = sending_pipeline();
    if (!pipeline) {
        if (mode == VideoCaptureMediaPipeline::kTwoWay) {
            ZK_LOG_WARN(jingle, "video capture pipeline is null");
        }
        return;
    }
    if (auto* cameras = zindrok::pipeline::CameraMgr::getInstance()) cameras->init();
    pipeline->start(channel_);
    ZK_LOG_TRACE(jingle, "starts sender pipeline");
    pipeline->setMode(mode);
    ZK_LOG_TRACE(jingle, mode == VideoCaptureMediaPipeline::kOneWay
                             ? "sets sender pipeline mode ONEWAY"
                             : "sets sender pipeline mode TWOWAY");
}

void vemba_session_worker::setup_media_channel_from_audio_only__(bool peer_sent,
                                                                 const std::string& action,
                                                                 bool no_sender) {
    if (no_sender) {
        post_direction_message(kAudioOnlyType);
        return;
    }
    if (action != kAddVideo) return;
    if (!peer_sent) {
        start_sender(VideoCaptureMediaPipeline::kOneWay);
        direction_ = kSenderOnly;
    } else {
        if (std::shared_ptr<VideoRenderMediaPipeline> receiver = receiving_pipeline()) {
            receiver->start(channel_);
            ZK_LOG_TRACE(jingle, "session worker : recv pipeline started");
        }
        direction_ = kReceiverOnly;
    }
    post_direction_message(kOneWayVideoType);
}

void vemba_session_worker::setup_media_channel_from_sender_only__(bool peer_sent,
                                                                  const std::string& action) {
    if (action == kAddVideo && peer_sent) {
        direction_ = kTwoWay;
        if (std::shared_ptr<VideoRenderMediaPipeline> receiver = receiving_pipeline()) {
            receiver->start(channel_);
            ZK_LOG_TRACE(jingle, "starts receiver pipeline");
        }
        if (std::shared_ptr<VideoCaptureMediaPipeline> sender = sending_pipeline()) {
            sender->setMode(VideoCaptureMediaPipeline::kTwoWay);
            ZK_LOG_TRACE(jingle, "sets sender pipeline mode TWOWAY");
        }
        post_direction_message(kTwoWayVideoType);
    } else if (action == kRemoveVideo && !peer_sent) {
        direction_ = kAudioOnly;
        if (std::shared_ptr<VideoCaptureMediaPipeline> sender = sending_pipeline()) {
            sender->stop();
            ZK_LOG_TRACE(jingle, "stops sender pipeline");
        }
        post_direction_message(kAudioOnlyType);
    }
}

void vemba_session_worker::setup_media_channel_from_receiver_only__(bool peer_sent,
                                                                    const std::string& action) {
    if (action == kAddVideo && !peer_sent) {
        direction_ = kTwoWay;
        start_sender(VideoCaptureMediaPipeline::kTwoWay);
        post_direction_message(kTwoWayVideoType);
    } else if (action == kRemoveVideo && peer_sent) {
        direction_ = kAudioOnly;
        if (std::shared_ptr<VideoRenderMediaPipeline> receiver = receiving_pipeline()) {
            receiver->stop();
            ZK_LOG_TRACE(jingle, "stops receiver pipeline");
        }
        post_direction_message(kAudioOnlyType);
    }
}

void vemba_session_worker::setup_media_channel_from_two_way__(bool peer_sent,
                                                              const std::string& action) {
    if (action != kRemoveVideo) return;
    if (peer_sent) {
        if (std::shared_ptr<VideoRenderMediaPipeline> receiver = receiving_pipeline()) {
            receiver->stop();
        }
        ZK_LOG_TRACE(jingle, "stops receiver pipeline");
        direction_ = kSenderOnly;
        if (std::shared_ptr<VideoCaptureMediaPipeline> sender = sending_pipeline()) {
            sender->setMode(VideoCaptureMediaPipeline::kOneWay);
        }
        ZK_LOG_TRACE(jingle, "sets sender pipeline mode ONEWAY");
    } else {
        if (std::shared_ptr<VideoCaptureMediaPipeline> sender = sending_pipeline()) sender->stop();
        direction_ = kReceiverOnly;
        ZK_LOG_TRACE(jingle, "stops sender pipeline");
    }
    post_direction_message(kOneWayVideoType);
}

void vemba_session_worker::post_direction_message(int32_t type) {
    if (!manager_) return;
    if (type == kAudioOnlyType) {
        manager_->action_sound_in_audio_call();
    } else {
        manager_->action_sound_in_video_call();
    }
    zindrok::messaging::MsgPtr message;
    xmpp::MediaSessionPayload* payload = nullptr;
    switch (type) {
        case kAudioOnlyType: {
            auto typed = std::make_shared<xmpp::CatalogueMessage<kAudioOnlyType>>(0);
            payload = typed->mutable_payload();
            message = typed;
            break;
        }
        case kOneWayVideoType: {
            auto typed = std::make_shared<xmpp::CatalogueMessage<kOneWayVideoType>>(0);
            payload = typed->mutable_payload();
            message = typed;
            break;
        }
        default: {
            auto typed = std::make_shared<xmpp::CatalogueMessage<kTwoWayVideoType>>(0);
            payload = typed->mutable_payload();
            message = typed;
            break;
        }
    }
    std::shared_ptr<vemba_call_session> session = session_.lock();
    payload->set_account_id(session ? session->peer_account_id() : std::string());
    payload->set_display_name(session ? session->peer_display_name() : std::string());
    payload->set_speaker_on(audio_mode_manager_ != nullptr && audio_mode_manager_->isSpeakerOn());
    std::shared_ptr<AudioMediaPipelineImpl> audio = audio_pipeline();
    payload->set_muted(audio ? audio->is_audio_muted() : false);
    if (type != kAudioOnlyType) {
        payload->set_direction(static_cast<xmpp::MediaSessionPayload_Direction>(direction_));
        auto* cameras = zindrok::pipeline::CameraMgr::getInstance();
        if (cameras != nullptr && cameras->isInitialized()) {
            const int32_t camera = cameras->current();
            payload->set_video_state(
                static_cast<xmpp::VideoState>(camera == 1 || camera == 2 ? camera : 0));
        }
    }
    manager_->get_call_ui_notifier()->post(message);
}

void vemba_session_worker::cleanup() {
    const std::string name = key();
    ZK_LOG_TRACE(jingle, "vemba_session_woker Removed %s from a/vpipelines", name.c_str());
    if (auto it = audio_.find(name); it != audio_.end()) {
        if (it->second) it->second->stop();
        audio_.erase(it);
    }
    ZK_LOG_TRACE(jingle, "audio pipeline stopped");
    if (auto it = sending_.find(name); it != sending_.end()) {
        if (it->second) it->second->stop();
        sending_.erase(it);
    }
    ZK_LOG_TRACE(jingle, "sender pipeline stopped");
    if (auto it = receiving_.find(name); it != receiving_.end()) {
        if (it->second) it->second->stop();
        receiving_.erase(it);
    }
    ZK_LOG_TRACE(jingle, "recver stopped");
    channel_.reset();
    if (reporting_) {
        reporting_ = false;
        if (auto* delays = zindrok::pipeline::VideoDelayCalc::getInstance()) delays->stop();
    }
}

}  // namespace vemba
