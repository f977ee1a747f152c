// The state context that runs one HTTP request and its response: on
// EVENT_START a request state prepares the request, then a response state
// waits for the completion (network poll thread) or its time-out (engine
// thread); after a parsed reply the owner gets ACTION_DONE.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client_core/common/network/http_client.h"
#include "client_core/session/video_mail/context.h"
#include "client_core/session/video_mail/http_state.h"

namespace vemba::videomail {

class HTTPContext : public StateContext {
  public:
    using RequestStateFactory =
        std::function<std::shared_ptr<HTTPRequestState>(std::shared_ptr<HTTPContext>)>;
    using ResponseStateFactory =
        std::function<std::shared_ptr<HTTPResponseState>(std::shared_ptr<HTTPContext>)>;
    using ClientPtr = std::shared_ptr<zindrok::network::http::http_client_t>;

    // Without a client, one is made on the process's network service.
    HTTPContext(std::string name, std::shared_ptr<Context> context,
                RequestStateFactory requestFactory, ResponseStateFactory responseFactory,
                ClientPtr client = nullptr);
    ~HTTPContext() override;

    using StateContext::Handle;
    // EVENT_START (again: restarts, cancelling the pending request and timer).
    void Handle(int event) override;
    void Handle(const std::shared_ptr<State>& from, int action) override;
    void Handle(const std::shared_ptr<State>& from, int action, MsgPtr message) override;

    void SetRequest(const std::string& url,
                    std::shared_ptr<zindrok::network::http::http_request_t> request);
    // Ends the running request without a completion (after a time-out).
    void CancelRequest();
    // The client's completion, handed to the current state.
    void OnResponse(int errorCode, HttpResponsePtr response);

    const std::string& Url() const { return url_; }

  private:
    std::shared_ptr<HTTPContext> self();

    RequestStateFactory requestFactory_;
    ResponseStateFactory responseFactory_;
    ClientPtr client_;
    bool handlerInstalled_ = false;                                    // caller's thread
    std::string url_;                                                  // caller's thread
    std::shared_ptr<zindrok::network::http::http_request_t> request_;  // caller's thread
};

}  // namespace vemba::videomail
