// The request and response states of one video-mail server call. A request
// state fills the request; a response state waits for the completion or its
// time-out, whichever comes first, and parses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "client_core/session/video_mail/state.h"

namespace vemba::videomail {

constexpr int32_t kResponseTimeoutMs = 15000;
// The error code a response state parses after its own time-out.
constexpr int kErrorTimedOut = 1;

class HTTPRequestState : public State {
  public:
    HTTPRequestState(std::string name, std::shared_ptr<Context> context);

    using State::Handle;
    // EVENT_START: a new request, Prepare, then handed to the HTTP context.
    void Handle(int event) override;
    // Sets the method, headers, body and URL of the request.
    virtual void Prepare() {}

  protected:
    std::string url_;
    std::shared_ptr<zindrok::network::http::http_request_t> request_;
};

class HTTPResponseState : public TimedState {
  public:
    HTTPResponseState(std::string name, int32_t timeoutMs, std::shared_ptr<Context> context);

    using State::Handle;
    // The first of the completion and the time-out is parsed; the other is
    // dropped.
    void Handle(int errorCode, HttpResponsePtr response) override;
    // Cancels the request and parses a 408 with error code 1.
    void OnTime() override;
    // The base only reports ACTION_RESPONSE_PARSED.
    virtual void Parse(int errorCode, HttpResponsePtr response);

  protected:
    // Reports ACTION_RESPONSE_PARSED (with a message when one is given).
    void ReportParsed(MsgPtr message = nullptr);
    // Logs the outcome; true for a completed response (error code 0).
    bool Succeeded(int errorCode, const HttpResponsePtr& response);

  private:
    std::atomic<bool> finished_{false};
};

// prefix + "." + key: a dotted path into a parsed reply.
std::string JoinPath(const std::string& prefix, const std::string& key);

}  // namespace vemba::videomail
