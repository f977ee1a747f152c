// The video-mail screens: the list of received video mails and the playing
// of one (their data come from the video-mail service's stores, which it
// refreshes and then announces with 10124), the recording of a video mail
// and its upload, for which the send state asks the video-mail server for an
// upload token of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client_core/common/network/http_client.h"
#include "client_core/session/media_engine/ui_call_receivable_state.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp {

// The list (35150, again as 35151 after each update notice).
class UIVideoMailState : public UICallReceivableState {
  public:
    UIVideoMailState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// One video mail being played (35180, its download address as 35181, a
// pause as 35182).
class UIPlayVideoMailState : public UICallReceivableState {
  public:
    explicit UIPlayVideoMailState(std::string videoMailId);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
    bool paused() const { return paused_; }

  private:
    const std::string videoMailId_;
    bool paused_ = false;
};

// Recording a video mail for its recipients (35166). Only its own three
// requests reach it: an incoming call does not interrupt a recording.
class UIRecordVideoMailState : public UIState {
  public:
    explicit UIRecordVideoMailState(std::vector<Contact> recipients);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;

  private:
    const std::vector<Contact> recipients_;
};

// The upload of a recorded video mail; its trigger message is the upload
// request (30170). Each broadcast asks the video-mail server for an upload
// token and passes the answer on (35170).
class UISendVideoMailState : public UICallReceivableState {
  public:
    UISendVideoMailState();
    ~UISendVideoMailState() override;
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;

    void test_send_http_request_for_upload_token_(const messaging::MsgPtr& request);
    // Network poll thread; touches no field of the state.
    static void on_http_complete_(network::http::error_code_t code,
                                  const std::shared_ptr<network::http::http_response_t>& response);

  private:
    std::shared_ptr<network::http::http_client_t> client_;
    // The completion asks it whether the state still exists.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// The upload-token request's JSON body: account id, MIME type, size,
// duration and the recipients' account ids, in that order, strings escaped.
std::string uploadTokenRequestBody(const std::string& accountId,
                                   const UploadVideoMailPayload& upload);

// 30165: a recording for the request's recipients, copied in order.
UIStatePtr recordVideoMailState(const messaging::MsgPtr& message);

}  // namespace zindrok::xmpp
