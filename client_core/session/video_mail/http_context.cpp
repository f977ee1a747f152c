#include "client_core/session/video_mail/http_context.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/network/network_service.h"

namespace vemba::videomail {

using zindrok::network::http::http_client_t;

namespace {
const char* nameOf(const std::shared_ptr<State>& state) {
    return state ? state->Name().c_str() : "(none)";
}
}  // namespace

HTTPContext::HTTPContext(std::string name, std::shared_ptr<Context> context,
                         RequestStateFactory requestFactory, ResponseStateFactory responseFactory,
                         ClientPtr client)
    : StateContext(std::move(name), std::move(context)),
      requestFactory_(std::move(requestFactory)),
      responseFactory_(std::move(responseFactory)),
      client_(std::move(client)) {
    if (!client_) {
        if (auto service = zindrok::network::network_service::get_instance())
            client_ = http_client_t::create(service);
    }
}

HTTPContext::~HTTPContext() {
    if (client_) client_->cancel();
}

std::shared_ptr<HTTPContext> HTTPContext::self() {
    return std::static_pointer_cast<HTTPContext>(shared_from_this());
}

void HTTPContext::Handle(int event) {
    ZK_LOG_DEBUG(jingle, "%s: received event %d .", Name().c_str(), event);
    if (event != EVENT_START) {
        State::Handle(event);
        return;
    }
    std::shared_ptr<State> previous = CurrentState();
    if (previous) {
        // A restart: the waiting response state neither times out nor gets
        // the old request's completion.
        if (auto timed = std::dynamic_pointer_cast<TimedState>(previous)) timed->StopTimer();
        CancelRequest();
    }
    std::shared_ptr<HTTPRequestState> request = requestFactory_ ? requestFactory_(self()) : nullptr;
    if (!request) {
        ZK_LOG_ERROR(jingle, "%s: no request state made.", Name().c_str());
        return;
    }
    previous = SetCurrentState(request);
    previous.reset();
    request->Handle(EVENT_START);
}

void HTTPContext::Handle(const std::shared_ptr<State>& from, int action) {
    ZK_LOG_DEBUG(jingle, "%s: received action %d from %s", Name().c_str(), action, nameOf(from));
    switch (action) {
        case ACTION_REQUEST_SENT: {
            std::shared_ptr<HTTPResponseState> response =
                responseFactory_ ? responseFactory_(self()) : nullptr;
            if (!response || !client_) {
                ZK_LOG_ERROR(jingle, "%s: no response state or HTTP client, request dropped.",
                             Name().c_str());
                return;
            }
            SetCurrentState(response);
            response->StartTimer();
            if (!handlerInstalled_) {
                std::weak_ptr<HTTPContext> weak = self();
                client_->set_handler(
                    [weak](zindrok::network::http::error_code_t code, HttpResponsePtr reply) {
                        if (auto context = weak.lock()) context->OnResponse(code, std::move(reply));
                    });
                handlerInstalled_ = true;
            }
            client_->execute(request_, url_);
            return;
        }
        case ACTION_RESPONSE_PARSED:
            if (auto owner = GetContext()) owner->Handle(shared_from_this(), ACTION_DONE);
            return;
        default:
            StateContext::Handle(from, action);
    }
}

void HTTPContext::Handle(const std::shared_ptr<State>& from, int action, MsgPtr message) {
    if (!message) {
        Handle(from, action);
        return;
    }
    ZK_LOG_DEBUG(jingle, "%s: received action %d from %s", Name().c_str(), action, nameOf(from));
    if (action == ACTION_RESPONSE_PARSED) {
        if (auto owner = GetContext())
            owner->Handle(shared_from_this(), ACTION_DONE, std::move(message));
        return;
    }
    StateContext::Handle(from, action, std::move(message));
}

void HTTPContext::SetRequest(const std::string& url,
                             std::shared_ptr<zindrok::network::http::http_request_t> request) {
    url_ = url;
    request_ = std::move(request);
}

void HTTPContext::CancelRequest() {
    if (client_) client_->cancel();
}

void HTTPContext::OnResponse(int errorCode, HttpResponsePtr response) {
    std::shared_ptr<State> current = CurrentState();
    if (!current) {
        ZK_LOG_DEBUG(jingle, "%s: completion after reset dropped.", Name().c_str());
        return;
    }
    current->Handle(errorCode, std::move(response));
}

}  // namespace vemba::videomail
