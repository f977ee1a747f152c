#include "client_core/session/video_mail/query_video_mail.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/video_mail/video_mail_protocol.h"
#include "client_core/session/video_mail/video_mail_store.h"

namespace vemba::videomail {

namespace {

void take(const protocol::Request& from,
          std::shared_ptr<zindrok::network::http::http_request_t>& request, std::string& url,
          const VideoMailSettings& settings) {
    request = from.request;
    url = protocol::joinUrl(settings.baseUrl, from.pathAndQuery);
}

}  // namespace

bool parseBody(const std::string& body, const char* what) {
    auto reply = protocol::parseListReply(body, what);
    if (!reply) return false;
    auto* holder = zindrok::videomail::VideoMailStore::getInstance();
    if (!holder) {
        ZK_LOG_ERROR(jingle, "%s: no video-mail store, reply dropped.", what);
        return false;
    }
    if (reply->availableSpace)
        ZK_LOG_DEBUG(jingle, "%s: + available_space = %lld.", what,
                     static_cast<long long>(*reply->availableSpace));
    if (reply->usedSpace)
        ZK_LOG_DEBUG(jingle, "%s: + used_space = %lld.", what,
                     static_cast<long long>(*reply->usedSpace));
    holder->playable()->ReplaceAll(std::move(reply->videoMails), reply->availableSpace,
                                   reply->usedSpace);
    return true;
}

QueryVideoMailRequestState::QueryVideoMailRequestState(
    std::shared_ptr<Context> context, std::shared_ptr<const VideoMailSettings> settings)
    : HTTPRequestState("QueryVideoMailRequestState", std::move(context)),
      settings_(std::move(settings)) {}

void QueryVideoMailRequestState::Prepare() {
    ZK_LOG_DEBUG(jingle, "%s: Prepare http request.", Name().c_str());
    take(protocol::listRequest(settings_->accountId), request_, url_, *settings_);
}

QueryVideoMailResponseState::QueryVideoMailResponseState(std::shared_ptr<Context> context)
    : HTTPResponseState("QueryVideoMailResponseState", kResponseTimeoutMs, std::move(context)) {}

void QueryVideoMailResponseState::Parse(int errorCode, HttpResponsePtr response) {
    if (!Succeeded(errorCode, response)) return;
    if (parseBody(response->body, Name().c_str())) ReportParsed();
}

DeleteVideoMailContext::DeleteVideoMailContext(std::shared_ptr<Context> owner,
                                               std::shared_ptr<const VideoMailSettings> settings,
                                               std::string mode,
                                               std::vector<std::string> videoMailIds)
    : HTTPContext(
          "DeleteVideoMailContext", std::move(owner),
          [settings](std::shared_ptr<HTTPContext> c) {
              return std::make_shared<DeleteVideoMailRequestState>(std::move(c), settings);
          },
          [](std::shared_ptr<HTTPContext> c) {
              return std::make_shared<DeleteVideoMailResponseState>(std::move(c));
          }),
      mode_(std::move(mode)),
      videoMailIds_(std::move(videoMailIds)) {}

DeleteVideoMailRequestState::DeleteVideoMailRequestState(
    std::shared_ptr<Context> context, std::shared_ptr<const VideoMailSettings> settings)
    : HTTPRequestState("DeleteVideoMailRequestState", std::move(context)),
      settings_(std::move(settings)) {}

void DeleteVideoMailRequestState::Prepare() {
    ZK_LOG_DEBUG(jingle, "%s: Prepare http request.", Name().c_str());
    auto owner = std::dynamic_pointer_cast<DeleteVideoMailContext>(GetContext());
    std::string mode = owner ? owner->Mode() : "";
    std::vector<std::string> ids = owner ? owner->VideoMailIds() : std::vector<std::string>{};
    take(protocol::deleteRequest(settings_->accountId, mode, ids), request_, url_, *settings_);
    ZK_LOG_DEBUG(jingle, "%s: body = %s", Name().c_str(), request_->body.c_str());
}

DeleteVideoMailResponseState::DeleteVideoMailResponseState(std::shared_ptr<Context> context)
    : HTTPResponseState("DeleteVideoMailResponseState", kResponseTimeoutMs, std::move(context)) {}

void DeleteVideoMailResponseState::Parse(int errorCode, HttpResponsePtr response) {
    if (!Succeeded(errorCode, response)) return;
    if (parseBody(response->body, Name().c_str())) ReportParsed();
}

std::shared_ptr<HTTPContext> makeQueryVideoMailContext(
    std::shared_ptr<Context> owner, std::shared_ptr<const VideoMailSettings> settings) {
    return std::make_shared<HTTPContext>(
        "QueryVideoMailContext", std::move(owner),
        [settings](std::shared_ptr<HTTPContext> c) {
            return std::make_shared<QueryVideoMailRequestState>(std::move(c), settings);
        },
        [](std::shared_ptr<HTTPContext> c) {
            return std::make_shared<QueryVideoMailResponseState>(std::move(c));
        });
}

}  // namespace vemba::videomail
