#include "client_core/session/video_mail/send_video_mail.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/video_mail/video_mail_protocol.h"
#include "client_core/session/video_mail/video_mail_store.h"
#include "client_core/session/xmpp/catalogue/serializable_message.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace vemba::videomail {

using zindrok::videomail::UploadableVideoMail;
using zindrok::videomail::UploadableVideoMailPtr;

namespace {

constexpr int kUploadVideoMailType = 30170;

UploadableVideoMailPtr recordFrom(const zindrok::xmpp::UploadVideoMailPayload& payload) {
    auto record = std::make_shared<UploadableVideoMail>();
    record->uploadKey = payload.text_7();
    record->mimeType = payload.text_2();
    record->size = static_cast<int32_t>(static_cast<uint32_t>(payload.value_3()));
    record->duration = static_cast<int32_t>(payload.number_4());
    record->timeCreated = static_cast<int64_t>(payload.value_5());
    for (const auto& recipient : payload.recipients()) {
        zindrok::contacts::Contact contact;
        contact.setAccountId(recipient.account_id());
        contact.setFirstName(recipient.first_name());
        contact.setLastName(recipient.last_name());
        if (recipient.has_phone_number()) {
            const auto& phone = recipient.phone_number();
            contact.addPhoneNumber(zindrok::contacts::PhoneNumber(
                phone.country_code().country_code(), phone.subscriber_number(), 0));
        }
        if (!recipient.email().empty()) contact.addEmail(recipient.email());
        record->recipients.push_back(contact);
    }
    return record;
}

}  // namespace

SendVideoMailContext::SendVideoMailContext(std::shared_ptr<Context> owner,
                                           std::shared_ptr<const VideoMailSettings> settings)
    : StateContext("SendVideoMailContext", std::move(owner)), settings_(std::move(settings)) {}

void SendVideoMailContext::Handle(MsgPtr message) {
    if (!message) return;
    ZK_LOG_DEBUG(jingle, "%s::%s message type = %d", Name().c_str(),
                 "vemba::videomail::SendVideoMailContext::Handle", message->type());
    if (message->type() != kUploadVideoMailType) {
        ZK_LOG_DEBUG(jingle, "%s::%s message type = %d is NOT handled.", Name().c_str(),
                     "vemba::videomail::SendVideoMailContext::Handle", message->type());
        return;
    }
    auto* payload = zindrok::messaging::payloadOf<zindrok::xmpp::UploadVideoMailPayload>(*message);
    auto* holder = zindrok::videomail::VideoMailStore::getInstance();
    if (!payload || !holder) {
        ZK_LOG_ERROR(jingle, "%s: upload request without its payload or store, dropped.",
                     Name().c_str());
        return;
    }
    auto store = holder->uploadable();
    UploadableVideoMailPtr record;
    if (!store->FindByUploadKey(payload->text_7(), &record)) {
        record = recordFrom(*payload);
        store->Add(record);
    }
    record_ = record;
    auto self = std::static_pointer_cast<Context>(shared_from_this());
    auto request = std::make_shared<RequestUploadVideoMailContext>(self, settings_, record);
    SetCurrentState(request);
    request->Handle(EVENT_START);
}

void SendVideoMailContext::Handle(const std::shared_ptr<State>& from, int action) {
    ZK_LOG_DEBUG(jingle, "%s::%s action %d from %s", Name().c_str(),
                 "vemba::videomail::SendVideoMailContext::Handle", action,
                 from ? from->Name().c_str() : "(none)");
    if (action != ACTION_DONE) {
        ZK_LOG_DEBUG(jingle, "%s: action %d from %s is NOT handled.", Name().c_str(), action,
                     from ? from->Name().c_str() : "(none)");
        return;
    }
    auto current = CurrentState();
    if (!current || (current->Name() != "RequestUploadVideoMailContext" &&
                     current->Name() != "UploadVideoMailContext"))
        return;
    if (auto owner = GetContext()) owner->Handle(shared_from_this(), ACTION_DONE);
}

UploadableVideoMailPtr SendVideoMailContext::Record() const { return record_; }

RequestUploadVideoMailContext::RequestUploadVideoMailContext(
    std::shared_ptr<Context> owner, std::shared_ptr<const VideoMailSettings> settings,
    UploadableVideoMailPtr record)
    : HTTPContext(
          "RequestUploadVideoMailContext", std::move(owner),
          [settings](std::shared_ptr<HTTPContext> c) {
              return std::make_shared<RequestUploadVideoMailRequestState>(std::move(c), settings);
          },
          [](std::shared_ptr<HTTPContext> c) {
              return std::make_shared<RequestUploadVideoMailResponseState>(std::move(c));
          }),
      record_(std::move(record)) {}

UploadableVideoMailPtr RequestUploadVideoMailContext::Record() const {
    std::lock_guard<std::mutex> guard(recordLock_);
    return record_;
}

void RequestUploadVideoMailContext::SetRecord(UploadableVideoMailPtr record) {
    std::lock_guard<std::mutex> guard(recordLock_);
    record_ = std::move(record);
}

RequestUploadVideoMailRequestState::RequestUploadVideoMailRequestState(
    std::shared_ptr<Context> context, std::shared_ptr<const VideoMailSettings> settings)
    : HTTPRequestState("RequestUploadVideoMailRequestState", std::move(context)),
      settings_(std::move(settings)) {}

void RequestUploadVideoMailRequestState::Prepare() {
    ZK_LOG_DEBUG(jingle, "%s: Prepare http request.", Name().c_str());
    auto owner = std::dynamic_pointer_cast<RequestUploadVideoMailContext>(GetContext());
    UploadableVideoMailPtr record = owner ? owner->Record() : nullptr;
    if (!record) record = std::make_shared<UploadableVideoMail>();
    auto r = record->videoMailId.empty()
                 ? protocol::uploadTokenRequest(settings_->accountId, *record)
                 : protocol::resumeRequest(record->videoMailId);
    request_ = r.request;
    url_ = protocol::joinUrl(settings_->baseUrl, r.pathAndQuery);
}

RequestUploadVideoMailResponseState::RequestUploadVideoMailResponseState(
    std::shared_ptr<Context> context)
    : HTTPResponseState("RequestUploadVideoMailResponseState", kResponseTimeoutMs,
                        std::move(context)) {}

void RequestUploadVideoMailResponseState::Parse(int errorCode, HttpResponsePtr response) {
    if (!Succeeded(errorCode, response)) return;
    auto owner = std::dynamic_pointer_cast<RequestUploadVideoMailContext>(GetContext());
    UploadableVideoMailPtr record = owner ? owner->Record() : nullptr;
    if (!record) return;
    // The stored record is replaced by an updated copy, never edited in place.
    auto updated = std::make_shared<UploadableVideoMail>(*record);
    if (!record->videoMailId.empty()) {
        auto reply = protocol::parseResumeReply(response->body);
        if (!reply) return;
        ZK_LOG_DEBUG(jingle, "%s: + download url = %s.", Name().c_str(), reply->url.c_str());
        ZK_LOG_DEBUG(jingle, "%s: + video mail upload resume position = %d", Name().c_str(),
                     reply->resumePosition);
        updated->url = reply->url;
        updated->resumePosition = reply->resumePosition;
    } else {
        auto reply = protocol::parseUploadTokenReply(response->body);
        if (!reply) return;
        ZK_LOG_DEBUG(jingle, "%s: + download url = %s.", Name().c_str(), reply->url.c_str());
        ZK_LOG_DEBUG(jingle, "%s: + video mail id = %s", Name().c_str(),
                     reply->videoMailId.c_str());
        updated->url = reply->url;
        updated->videoMailId = reply->videoMailId;
        updated->resumePosition = 0;
    }
    if (auto* holder = zindrok::videomail::VideoMailStore::getInstance())
        holder->uploadable()->ReplaceByUploadKey(updated);
    owner->SetRecord(updated);
    ReportParsed();
}

}  // namespace vemba::videomail
