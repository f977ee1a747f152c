#include "client_core/session/video_mail/http_state.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/video_mail/http_context.h"

namespace vemba::videomail {

using zindrok::network::http::http_request_t;
using zindrok::network::http::http_response_t;

HTTPRequestState::HTTPRequestState(std::string name, std::shared_ptr<Context> context)
    : State(std::move(name), std::move(context)) {}

void HTTPRequestState::Handle(int event) {
    ZK_LOG_DEBUG(jingle, "%s: received event %d .", Name().c_str(), event);
    if (event != EVENT_START) return;
    request_ = http_request_t::create();
    Prepare();
    auto context = std::dynamic_pointer_cast<HTTPContext>(GetContext());
    if (!context) {
        ZK_LOG_ERROR(jingle, "%s: not owned by an HTTP context, request dropped.", Name().c_str());
        return;
    }
    context->SetRequest(url_, request_);
    context->Handle(shared_from_this(), ACTION_REQUEST_SENT);
}

HTTPResponseState::HTTPResponseState(std::string name, int32_t timeoutMs,
                                     std::shared_ptr<Context> context)
    : TimedState(std::move(name), timeoutMs, std::move(context)) {}

void HTTPResponseState::Handle(int errorCode, HttpResponsePtr response) {
    ZK_LOG_DEBUG(jingle, "%s: received http response.", Name().c_str());
    StopTimer();
    if (finished_.exchange(true)) {
        ZK_LOG_DEBUG(jingle, "%s: response after the first one dropped (error %d).", Name().c_str(),
                     errorCode);
        return;
    }
    Parse(errorCode, std::move(response));
}

void HTTPResponseState::OnTime() {
    ZK_LOG_DEBUG(jingle, "%s: timeout.", Name().c_str());
    if (finished_.load()) return;
    if (auto context = std::dynamic_pointer_cast<HTTPContext>(GetContext()))
        context->CancelRequest();
    auto response = http_response_t::create();
    response->status_code = 408;
    Handle(kErrorTimedOut, response);
}

void HTTPResponseState::Parse(int /*errorCode*/, HttpResponsePtr /*response*/) { ReportParsed(); }

void HTTPResponseState::ReportParsed(MsgPtr message) {
    if (auto context = GetContext())
        context->Handle(shared_from_this(), ACTION_RESPONSE_PARSED, std::move(message));
}

bool HTTPResponseState::Succeeded(int errorCode, const HttpResponsePtr& response) {
    ZK_LOG_DEBUG(jingle, "%s: Parse http response.", Name().c_str());
    ZK_LOG_DEBUG(jingle, "%s: error code = %d.", Name().c_str(), errorCode);
    ZK_LOG_DEBUG(jingle, "%s: body = %s.", Name().c_str(), response ? response->body.c_str() : "");
    if (errorCode == 3) {
        ZK_LOG_WARN(jingle, "%s: Request cancelled", Name().c_str());
        return false;
    }
    if (errorCode != 0) {
        ZK_LOG_ERROR(jingle, "%s: Error %d", Name().c_str(), errorCode);
        return false;
    }
    return response != nullptr;
}

std::string JoinPath(const std::string& prefix, const std::string& key) {
    return prefix + "." + key;
}

}  // namespace vemba::videomail
