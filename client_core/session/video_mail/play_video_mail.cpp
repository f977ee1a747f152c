#include "client_core/session/video_mail/play_video_mail.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/video_mail/video_mail_protocol.h"
#include "client_core/session/video_mail/video_mail_store.h"

namespace vemba::videomail {

PlayVideoMailContext::PlayVideoMailContext(std::shared_ptr<Context> owner,
                                           std::shared_ptr<const VideoMailSettings> settings,
                                           std::string videoMailId)
    : HTTPContext(
          "PlayVideoMailContext", std::move(owner),
          [settings](std::shared_ptr<HTTPContext> c) {
              return std::make_shared<PlayVideoMailRequestState>(std::move(c), settings);
          },
          [](std::shared_ptr<HTTPContext> c) {
              return std::make_shared<PlayVideoMailResponseState>(std::move(c));
          }),
      videoMailId_(std::move(videoMailId)) {}

PlayVideoMailRequestState::PlayVideoMailRequestState(
    std::shared_ptr<Context> context, std::shared_ptr<const VideoMailSettings> settings)
    : HTTPRequestState("PlayVideoMailRequestState", std::move(context)),
      settings_(std::move(settings)) {}

void PlayVideoMailRequestState::Prepare() {
    ZK_LOG_DEBUG(jingle, "%s: Prepare http request.", Name().c_str());
    auto owner = std::dynamic_pointer_cast<PlayVideoMailContext>(GetContext());
    auto r = protocol::downloadRequest(owner ? owner->VideoMailId() : "", settings_->deviceUserName,
                                       settings_->deviceType);
    request_ = r.request;
    url_ = protocol::joinUrl(settings_->baseUrl, r.pathAndQuery);
}

PlayVideoMailResponseState::PlayVideoMailResponseState(std::shared_ptr<Context> context)
    : HTTPResponseState("PlayVideoMailResponseState", kResponseTimeoutMs, std::move(context)) {}

void PlayVideoMailResponseState::Parse(int errorCode, HttpResponsePtr response) {
    if (!Succeeded(errorCode, response)) return;
    auto reply = protocol::parseDownloadReply(response->body);
    if (!reply) return;
    ZK_LOG_DEBUG(jingle, "%s: + download url = %s.", Name().c_str(), reply->url.c_str());
    auto owner = std::dynamic_pointer_cast<PlayVideoMailContext>(GetContext());
    auto* holder = zindrok::videomail::VideoMailStore::getInstance();
    if (owner && holder) {
        auto store = holder->playable();
        zindrok::videomail::PlayableVideoMailPtr entry;
        if (store->Find(owner->VideoMailId(), &entry)) {
            // A copy with the new address takes the entry's place: readers
            // holding the old entry never see it change.
            auto updated = std::make_shared<zindrok::videomail::PlayableVideoMail>(*entry);
            updated->url = reply->url;
            store->Replace(updated);
        }
    }
    ReportParsed();
}

}  // namespace vemba::videomail
