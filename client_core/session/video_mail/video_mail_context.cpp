#include "client_core/session/video_mail/video_mail_context.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/session/video_mail/play_video_mail.h"
#include "client_core/session/video_mail/query_video_mail.h"
#include "client_core/session/video_mail/send_video_mail.h"
#include "client_core/session/video_mail/video_mail_store.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/catalogue/serializable_message.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace vemba::videomail {

namespace {

constexpr const char* kFunction = "vemba::videomail::VideoMailContext::Handle";

enum : int32_t {
    kRequestVideoMail = 30150,
    kFinishEditVideoMail = 30152,
    kDeleteVideoMail = 30155,
    kLeaveVideoMail = 30165,
    kStartRecording = 30166,
    kStopRecording = 30167,
    kUploadVideoMail = 30170,
    kFinishUpload = 30171,
    kCancelUpload = 30175,
    kPlayVideoMail = 30180,
    kPausePlay = 30181,
    kFinishPlay = 30182,
};

using DoneMessage =
    zindrok::messaging::SerializableMessage<zindrok::xmpp::OptionalPayload, kVideoMailDoneType>;

}  // namespace

VideoMailContext::VideoMailContext(
    std::shared_ptr<zindrok::messaging::MessageJingleThread> engineThread, Forward forward,
    VideoMailSettings settings)
    : CompoundContext("VideoMailContext", nullptr),
      engineThread_(std::move(engineThread)),
      forward_(std::move(forward)),
      settings_(std::make_shared<const VideoMailSettings>(std::move(settings))) {}

VideoMailContext::VideoMailContext(
    std::shared_ptr<zindrok::messaging::MessageJingleThread> engineThread, Forward forward,
    SettingsSource settings)
    : VideoMailContext(std::move(engineThread), std::move(forward), VideoMailSettings{}) {
    settingsSource_ = std::move(settings);
}

std::shared_ptr<zindrok::messaging::MessageJingleThread> VideoMailContext::TimerThread() const {
    return engineThread_.lock();
}

void VideoMailContext::forward(const MsgPtr& message) {
    if (forward_ && message) forward_(message);
}

void VideoMailContext::start(const std::shared_ptr<Context>& child) {
    Add(child);
    child->Handle(EVENT_START);
}

void VideoMailContext::Handle(MsgPtr message) {
    if (!message) return;
    const int32_t type = message->type();
    ZK_LOG_DEBUG(jingle, "VideoMailContext::%s message type = %d", kFunction, type);
    // Contexts made from here on take the settings as they are now; running
    // ones keep theirs.
    if (settingsSource_) settings_ = std::make_shared<const VideoMailSettings>(settingsSource_());
    auto self = std::static_pointer_cast<Context>(shared_from_this());
    switch (type) {
        case kRequestVideoMail: {
            forward(message);
            auto existing = std::dynamic_pointer_cast<Context>(Find("QueryVideoMailContext"));
            if (existing) {
                existing->Handle(EVENT_START);
            } else {
                start(makeQueryVideoMailContext(self, settings_));
            }
            return;
        }
        case kDeleteVideoMail: {
            Remove("DeleteVideoMailContext");
            auto* payload =
                zindrok::messaging::payloadOf<zindrok::xmpp::DeleteVideoMailPayload>(*message);
            if (!payload) return;
            std::string mode =
                payload->delete_mode() == zindrok::xmpp::DeleteVideoMailPayload::DELETE_AND_QUERY
                    ? "delete_and_query"
                    : "";
            std::vector<std::string> ids(payload->video_mail_ids().begin(),
                                         payload->video_mail_ids().end());
            start(std::make_shared<DeleteVideoMailContext>(self, settings_, mode, std::move(ids)));
            return;
        }
        case kLeaveVideoMail: {
            auto* payload =
                zindrok::messaging::payloadOf<zindrok::xmpp::LeaveVideoMailPayload>(*message);
            if (payload && payload->leave_flag()) forward(message);
            return;
        }
        case kStartRecording:
        case kStopRecording:
        case kPausePlay:
        case kFinishPlay:
            forward(message);
            return;
        case kUploadVideoMail: {
            forward(message);
            Remove("SendVideoMailContext");
            auto send = std::make_shared<SendVideoMailContext>(self, settings_);
            Add(send);
            send->Handle(message);
            return;
        }
        case kFinishUpload:
        case kCancelUpload: {
            auto* payload =
                zindrok::messaging::payloadOf<zindrok::xmpp::VideoMailIdPayload>(*message);
            auto* holder = zindrok::videomail::VideoMailStore::getInstance();
            if (payload && holder) holder->uploadable()->Remove(payload->video_mail_id());
            forward(message);
            return;
        }
        case kPlayVideoMail: {
            forward(message);
            Remove("PlayVideoMailContext");
            // The request carries the mail's id alone, as the catalogue says.
            auto* payload =
                zindrok::xmpp::payloadFor<zindrok::xmpp::message::PLAY_VIDEO_MAIL_TYPE>(*message);
            if (!payload) return;
            start(
                std::make_shared<PlayVideoMailContext>(self, settings_, payload->video_mail_id()));
            return;
        }
        default:
            ZK_LOG_WARN(jingle, "VideoMailContext::%s message type = %d is NOT handled.", kFunction,
                        type);
    }
}

void VideoMailContext::Handle(const std::shared_ptr<State>& from, int action) {
    const std::string name = from ? from->Name() : "";
    ZK_LOG_DEBUG(jingle, "VideoMailContext::%s action %d from %s", kFunction, action, name.c_str());
    if (action != ACTION_DONE) {
        ZK_LOG_DEBUG(jingle, "%s: action %d from %s is NOT handled.", Name().c_str(), action,
                     name.c_str());
        return;
    }
    if (name == "QueryVideoMailContext" || name == "PlayVideoMailContext" ||
        name == "SendVideoMailContext")
        forward(std::make_shared<DoneMessage>(0));
    Remove(name);
}

void VideoMailContext::Handle(const std::shared_ptr<State>& from, int action, MsgPtr message) {
    if (message)
        ZK_LOG_DEBUG(jingle, "VideoMailContext::%s action %d with message %d from %s", kFunction,
                     action, message->type(), from ? from->Name().c_str() : "(none)");
    Context::Handle(from, action, std::move(message));
}

}  // namespace vemba::videomail
