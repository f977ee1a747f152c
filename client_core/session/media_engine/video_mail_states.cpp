#include "client_core/session/media_engine/video_mail_states.h"

#include <boost/property_tree/ptree.hpp>
#include <cinttypes>
#include <optional>

#include "client_base/log/vemba_log.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/network_service.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/media_engine/invitation_states.h"
#include "client_core/session/media_engine/screen_states.h"
#include "client_core/session/media_engine/state_catalogue.h"
#include "client_core/session/media_engine/ui_call_state.h"
#include "client_core/session/media_engine/ui_login_completed_state.h"
#include "client_core/session/video_mail/video_mail_protocol.h"
#include "client_core/session/video_mail/video_mail_store.h"

namespace zindrok::xmpp {
namespace {

namespace http = network::http;

constexpr int32_t kUpdateNoticeType = 10124;
// The code of a request that was cancelled (the HTTP client ends those
// without a call).
constexpr int kCancelled = 3;
constexpr const char* kUploadTokenPath = "/videomail/uploadtoken";
constexpr const char* kBroadcastName = "zindrok::xmpp::UISendVideoMailState::broadcast";
constexpr const char* kRequestName =
    "zindrok::xmpp::UISendVideoMailState::test_send_http_request_for_upload_token_";
constexpr const char* kCompleteName = "zindrok::xmpp::UISendVideoMailState::on_http_complete_";

std::string nameOf(int32_t id) { return std::string(stateName(id)); }

std::shared_ptr<videomail::PlayableVideoMailStore> playableStore() {
    videomail::VideoMailStore* holder = videomail::VideoMailStore::getInstance();
    return holder != nullptr ? holder->playable() : nullptr;
}

// Where the upload token is asked for: the video-mail server's path unless
// the configuration names another address.
std::string uploadTokenUrl() {
    return util::getConfigString("videomail.uploadtoken_url",
                                 vemba::videomail::protocol::joinUrl(
                                     util::EnvironmentConfig::getVideoMailUrl(), kUploadTokenPath));
}

// The numbers and flags of a record; the sender and the address are filled
// by the caller.
void fillEntry(const videomail::PlayableVideoMail& record, VideoMailEntry* entry) {
    entry->set_video_mail_id(record.videoMailId);
    entry->set_number_4(static_cast<uint32_t>(record.duration));
    entry->set_number_5(static_cast<uint32_t>(record.size));
    entry->set_value_6(static_cast<uint64_t>(record.timeCreated));
    entry->set_value_7(static_cast<uint64_t>(record.timeUploaded));
    entry->set_flag_8(record.read);
    entry->set_flag_9(record.available);
}

// The list as the playable store holds it, callers named as the address
// book names them.
template <int32_t Event>
void postVideoMails() {
    auto event = std::make_shared<CatalogueMessage<Event>>(0);
    VideoMailsPayload* payload = event->mutable_payload();
    payload->set_mails_kind(VideoMailsPayload::MAILS_KIND_0);
    payload->set_mails_state(VideoMailsPayload::MAILS_STATE_0);
    payload->set_value_2(0);
    payload->set_value_3(0);
    if (auto store = playableStore()) {
        payload->set_value_2(store->GetAvailableSpace());
        payload->set_value_3(store->GetUsedSpace());
        contacts::ContactManager* manager = contacts::ContactManager::getInstance();
        for (const videomail::PlayableVideoMailPtr& record : store->Snapshot()) {
            VideoMailEntry* entry = payload->add_entries();
            fillEntry(*record, entry);
            entry->set_text_2(record->url);
            Contact* sender = entry->mutable_sender();
            sender->set_first_name(record->caller.getFirstName());
            sender->set_last_name(record->caller.getLastName());
            sender->set_account_id(record->caller.getAccountId());
            contacts::Contact known;
            if (manager == nullptr ||
                !manager->getContactByAccountId(known, record->caller.getAccountId())) {
                continue;
            }
            sender->set_first_name(known.getFirstName());
            sender->set_last_name(known.getLastName());
            sender->set_device_contact_id(static_cast<int64_t>(known.getContactId()));
            if (!known.getPhoneNumbers().empty()) {
                sender->mutable_phone_number()->set_subscriber_number(
                    known.getPhoneNumbers().front().getSubscriberNumber());
            }
            if (!known.getEmails().empty()) sender->set_email(known.getEmails().front());
        }
    }
    messaging::postMessage("ui", event);
}

}  // namespace

UIStatePtr recordVideoMailState(const messaging::MsgPtr& message) {
    const auto* leave = payloadFor<message::LEAVE_VIDEO_MAIL_TYPE>(*message);
    std::vector<Contact> recipients;
    if (leave != nullptr) recipients.assign(leave->recipients().begin(), leave->recipients().end());
    auto record = std::make_shared<UIRecordVideoMailState>(std::move(recipients));
    record->setMessage(message);
    return record;
}

// --- UIVideoMailState

UIVideoMailState::UIVideoMailState()
    : UICallReceivableState(nameOf(state_id::kVideoMail), state_id::kVideoMail) {}

UIStatePtr UIVideoMailState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    switch (type) {
        case kUpdateNoticeType:
            postVideoMails<event::UPDATE_VIDEO_MAIL_TYPE>();
            return self();
        case message::MAKE_CALL_TYPE:
            return generateSendCallInvitationState(message, true);
        case message::INVITE_DISPLAY_MAIN_TYPE:
            return inviteOrSearchState(message);
        case message::CONTACTS_DISPLAY_MAIN_TYPE:
            return withTrigger<UILoginCompletedState>(message);
        case message::DISPLAY_SETTINGS_TYPE:
            return withTrigger<UISettingsState>(message);
        case message::REQUEST_CALL_LOG_TYPE:
            return withTrigger<UICallLogState>(message);
        case message::LEAVE_VIDEO_MAIL_TYPE:
            return recordVideoMailState(message);
        case message::PLAY_VIDEO_MAIL_TYPE: {
            const auto* play = payloadFor<message::PLAY_VIDEO_MAIL_TYPE>(*message);
            if (play == nullptr) return self();
            auto playing = std::make_shared<UIPlayVideoMailState>(play->video_mail_id());
            playing->setMessage(message);
            return playing;
        }
        default:
            return self();
    }
}

void UIVideoMailState::broadcast() { postVideoMails<event::DISPLAY_VIDEO_MAIL_TYPE>(); }

// --- UIPlayVideoMailState

UIPlayVideoMailState::UIPlayVideoMailState(std::string videoMailId)
    : UICallReceivableState(nameOf(state_id::kPlayVideoMail), state_id::kPlayVideoMail),
      videoMailId_(std::move(videoMailId)) {}

namespace {

// The playable record with this id; none (WARN line) when the store does
// not hold it, for instance after a later query replaced the list.
videomail::PlayableVideoMailPtr findPlayable(const std::string& id) {
    videomail::PlayableVideoMailPtr record;
    auto store = playableStore();
    if (store == nullptr || !store->Find(id, &record)) {
        ZK_LOG_WARN(jingle,
                    "UIPlayVideoMailState: video mail %s is not in the list, nothing shown.",
                    id.c_str());
        return nullptr;
    }
    return record;
}

void postPaused(const std::string& id) {
    auto event = std::make_shared<CatalogueMessage<event::PAUSE_PLAY_VIDEO_MAIL_TYPE>>(0);
    event->mutable_payload()->set_video_mail_id(id);
    messaging::postMessage("ui", event);
}

}  // namespace

UIStatePtr UIPlayVideoMailState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    switch (type) {
        case kUpdateNoticeType: {
            videomail::PlayableVideoMailPtr record = findPlayable(videoMailId_);
            if (!record) return self();
            auto event = std::make_shared<CatalogueMessage<event::START_PLAY_VIDEO_MAIL_TYPE>>(0);
            event->mutable_payload()->set_url(record->url);
            messaging::postMessage("ui", event);
            return self();
        }
        case message::PAUSE_PLAY_VIDEO_MAIL_TYPE:
            paused_ = true;
            postPaused(videoMailId_);
            return self();
        case message::FINISH_PLAY_VIDEO_MAIL_TYPE:
            return withTrigger<UIVideoMailState>(message);
        default:
            return self();
    }
}

void UIPlayVideoMailState::broadcast() {
    videomail::PlayableVideoMailPtr record = findPlayable(videoMailId_);
    if (!record) return;
    auto event = std::make_shared<CatalogueMessage<event::PLAY_VIDEO_MAIL_TYPE>>(0);
    VideoMailEntry* entry = event->mutable_payload()->mutable_video_mail();
    fillEntry(*record, entry);
    Contact* sender = entry->mutable_sender();
    sender->set_account_id(record->caller.getAccountId());
    sender->set_first_name(record->caller.getFirstName());
    sender->set_last_name(record->caller.getLastName());
    if (!record->caller.getEmails().empty()) sender->set_email(record->caller.getEmails().front());
    if (!record->caller.getPhoneNumbers().empty()) {
        sender->mutable_phone_number()->set_subscriber_number(
            record->caller.getPhoneNumbers().front().getSubscriberNumber());
    }
    messaging::postMessage("ui", event);
    if (paused_) postPaused(videoMailId_);
}

// --- UIRecordVideoMailState

UIRecordVideoMailState::UIRecordVideoMailState(std::vector<Contact> recipients)
    : UIState(nameOf(state_id::kRecordVideoMail), state_id::kRecordVideoMail),
      recipients_(std::move(recipients)) {}

UIStatePtr UIRecordVideoMailState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    switch (type) {
        case message::START_RECORDING_VIDEO_MAIL_TYPE:
            messaging::postMessage(
                "ui",
                std::make_shared<CatalogueMessage<event::START_RECORDING_VIDEO_MAIL_TYPE>>(0));
            return self();
        case message::STOP_RECORDING_VIDEO_MAIL_TYPE: {
            const auto* stop = payloadFor<message::STOP_RECORDING_VIDEO_MAIL_TYPE>(*message);
            if (stop == nullptr) return self();
            auto event =
                std::make_shared<CatalogueMessage<event::STOP_RECORDING_VIDEO_MAIL_TYPE>>(0);
            event->mutable_payload()->set_stop_reason(stop->stop_reason());
            messaging::postMessage("ui", event);
            if (stop->stop_reason() == StopRecordingVideoMailPayload::STOP_AND_LEAVE) {
                return std::make_shared<UILoginCompletedState>();
            }
            return self();
        }
        case message::UPLOAD_VIDEO_MAIL_TYPE:
            return withTrigger<UISendVideoMailState>(message);
        default:
            return self();
    }
}

void UIRecordVideoMailState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::RECORD_VIDEO_MAIL_TYPE>>(0);
    for (const Contact& recipient : recipients_) {
        *event->mutable_payload()->add_recipients() = recipient;
    }
    messaging::postMessage("ui", event);
}

// --- UISendVideoMailState

UISendVideoMailState::UISendVideoMailState()
    : UICallReceivableState(nameOf(state_id::kSendVideoMail), state_id::kSendVideoMail) {}

UISendVideoMailState::~UISendVideoMailState() {
    // A request still running ends with the state.
    if (client_) client_->cancel();
}

UIStatePtr UISendVideoMailState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    switch (type) {
        case kUpdateNoticeType: {
            videomail::VideoMailStore* holder = videomail::VideoMailStore::getInstance();
            if (holder == nullptr) return self();
            const auto uploads = holder->uploadable()->Snapshot();
            if (uploads.empty()) return self();
            auto event =
                std::make_shared<CatalogueMessage<event::UPLOAD_VIDEO_MAIL_RESPONSE_TYPE>>(0);
            event->mutable_payload()->set_video_mail_id(uploads.front()->videoMailId);
            event->mutable_payload()->set_video_mail_url(uploads.front()->url);
            messaging::postMessage("ui", event);
            return self();
        }
        case message::REQUEST_VIDEO_MAIL_TYPE:
            return withTrigger<UIVideoMailState>(message);
        case message::FINISH_UPLOAD_VIDEO_MAIL_TYPE:
        case message::CANCEL_UPLOAD_VIDEO_MAIL_TYPE:
            return withTrigger<UILoginCompletedState>(message);
        default:
            return self();
    }
}

void UISendVideoMailState::broadcast() {
    const auto* upload =
        message() ? payloadFor<message::UPLOAD_VIDEO_MAIL_TYPE>(*message()) : nullptr;
    if (upload == nullptr) {
        ZK_LOG_WARN(jingle, "SendVideoMailState::%s: no upload request, no upload token asked.",
                    kBroadcastName);
        return;
    }
    ZK_LOG_DEBUG(jingle, "SendVideoMailState::%s: Upload-Msg: mime = %s", kBroadcastName,
                 upload->text_2().c_str());
    ZK_LOG_ERROR(jingle, "SendVideoMailState::%s: (FIXME) Start TEST...", kBroadcastName);
    test_send_http_request_for_upload_token_(message());
    ZK_LOG_ERROR(jingle, "SendVideoMailState::%s: (FIXME) End of TEST...", kBroadcastName);
}

std::string uploadTokenRequestBody(const std::string& accountId,
                                   const UploadVideoMailPayload& upload) {
    using vemba::videomail::protocol::jsonEscape;
    std::string body = "{\"account_id\":\"" + jsonEscape(accountId) + "\",\"mime\":\"" +
                       jsonEscape(upload.text_2()) +
                       "\",\"size\":" + std::to_string(upload.value_3()) +
                       ",\"duration\":" + std::to_string(upload.number_4()) + ",\"callees\":[";
    for (int i = 0; i < upload.recipients_size(); ++i) {
        if (i > 0) body += ',';
        body += "{\"account_id\":\"" + jsonEscape(upload.recipients(i).account_id()) + "\"}";
    }
    return body + "]}";
}

void UISendVideoMailState::test_send_http_request_for_upload_token_(
    const messaging::MsgPtr& request) {
    ZK_LOG_ERROR(jingle, "SendVideoMailState::%s: ENTER.", kRequestName);
    const auto* upload = payloadFor<message::UPLOAD_VIDEO_MAIL_TYPE>(*request);
    if (upload == nullptr) return;
    auto service = network::network_service::get_instance();
    if (service == nullptr) {
        ZK_LOG_ERROR(jingle, "SendVideoMailState::%s: no network service, no request.",
                     kRequestName);
        return;
    }
    auto httpRequest = http::http_request_t::create();
    httpRequest->method = "POST";
    httpRequest->add_header("User-Agent", "Vemba client (iOS/Adroid)");
    httpRequest->add_header("Accept", "*/*");
    httpRequest->add_header("Content-Type", "application/json");
    httpRequest->add_header("Connection", "close");
    // A configured time-out of 0 or less would let a stalled server hold the
    // request for ever: the default stays then.
    const int configured_timeout =
        util::getConfigInt("videomail.uploadtoken_timeout_ms", httpRequest->timeout_ms);
    if (configured_timeout > 0) httpRequest->timeout_ms = configured_timeout;
    UserInfo* info = UserInfo::getInstance();
    httpRequest->body =
        uploadTokenRequestBody(info != nullptr ? info->getAccountId() : std::string(), *upload);
    // A client of an earlier broadcast goes, and its request with it.
    if (client_) client_->cancel();
    client_ = http::http_client_t::create(service);
    std::weak_ptr<const bool> alive = alive_;
    client_->set_handler(
        [alive](http::error_code_t code, std::shared_ptr<http::http_response_t> response) {
            if (alive.expired()) return;
            on_http_complete_(code, response);
        });
    client_->execute(httpRequest, uploadTokenUrl());
}

void UISendVideoMailState::on_http_complete_(
    http::error_code_t code, const std::shared_ptr<http::http_response_t>& response) {
    ZK_LOG_DEBUG(jingle, "SendVideoMailState::(HTTP Client callback)%s: ENTER.", kCompleteName);
    if (code == kCancelled) {
        ZK_LOG_WARN(jingle, "%s: Request cancelled", kCompleteName);
        return;
    }
    if (code == http::timed_out) {
        ZK_LOG_WARN(jingle, "%s: Request timed out!", kCompleteName);
        return;
    }
    if (code != http::success || response == nullptr) {
        ZK_LOG_ERROR(jingle, "%s: Error %d", kCompleteName, static_cast<int>(code));
        return;
    }
    ZK_LOG_INFO(jingle, "%s: Data completed: status_code = %d, reason = %s, version = %s.",
                kCompleteName, response->status_code, response->reason.c_str(),
                response->version.c_str());
    ZK_LOG_INFO(jingle, "%s... Headers-count = %u. Body-size = %zu.", kCompleteName,
                response->header_count, response->body.size());
    for (unsigned i = 0; i < response->header_count; ++i) {
        ZK_LOG_DEBUG(jingle, "...... Header #%.02d: {%s : %s}", static_cast<int>(i + 1),
                     response->headers[i].name.c_str(), response->headers[i].value.c_str());
    }
    ZK_LOG_DEBUG(jingle, "%s", "");
    if (response->body.empty()) return;
    ZK_LOG_DEBUG(jingle, "%s", response->body.c_str());
    // Only an answer the server accepted carries a token.
    if (response->status_code < 200 || response->status_code > 299) {
        ZK_LOG_WARN(jingle, "%s: status %d, no upload token passed on.", kCompleteName,
                    response->status_code);
        return;
    }
    auto tree = vemba::videomail::protocol::readReply(response->body, kCompleteName);
    if (!tree) return;
    const std::string id = tree->get<std::string>("video_mail_id", "");
    const std::string url = tree->get<std::string>("video_mail_url", "");
    const int code_value = tree->get_optional<int>("code").value_or(-1);
    ZK_LOG_DEBUG(jingle, "%s: + video_mail_id = %s, video_mail_url = %s, code = %d.", kCompleteName,
                 id.c_str(), url.c_str(), code_value);
    ZK_LOG_ERROR(jingle, "SendVideoMailState::%s: (FIXME) Broadcast to the UI...", kCompleteName);
    auto event = std::make_shared<CatalogueMessage<event::UPLOAD_VIDEO_MAIL_RESPONSE_TYPE>>(0);
    event->mutable_payload()->set_video_mail_id(id);
    event->mutable_payload()->set_video_mail_url(url);
    messaging::postMessage("ui", event);
}

}  // namespace zindrok::xmpp
