// The send road: a 30170 finds or makes the upload record, then asks the
// service for an upload token (new record) or the resume position (record
// with an id).
#pragma once

#include <memory>
#include <string>

#include "client_core/session/video_mail/context.h"
#include "client_core/session/video_mail/http_context.h"
#include "client_core/session/video_mail/video_mail_records.h"
#include "client_core/session/video_mail/video_mail_settings.h"

namespace vemba::videomail {

class SendVideoMailContext : public StateContext {
  public:
    SendVideoMailContext(std::shared_ptr<Context> owner,
                         std::shared_ptr<const VideoMailSettings> settings);

    using StateContext::Handle;
    void Handle(MsgPtr message) override;
    void Handle(const std::shared_ptr<State>& from, int action) override;

    zindrok::videomail::UploadableVideoMailPtr Record() const;

  private:
    std::shared_ptr<const VideoMailSettings> settings_;
    zindrok::videomail::UploadableVideoMailPtr
        record_;  // set on the processor thread before the request
};

class RequestUploadVideoMailContext : public HTTPContext {
  public:
    RequestUploadVideoMailContext(std::shared_ptr<Context> owner,
                                  std::shared_ptr<const VideoMailSettings> settings,
                                  zindrok::videomail::UploadableVideoMailPtr record);
    // The record as last stored; a reply stores an updated copy.
    zindrok::videomail::UploadableVideoMailPtr Record() const;
    void SetRecord(zindrok::videomail::UploadableVideoMailPtr record);

  private:
    mutable std::mutex recordLock_;
    zindrok::videomail::UploadableVideoMailPtr record_;  // guarded by recordLock_
};

class RequestUploadVideoMailRequestState : public HTTPRequestState {
  public:
    RequestUploadVideoMailRequestState(std::shared_ptr<Context> context,
                                       std::shared_ptr<const VideoMailSettings> settings);
    void Prepare() override;

  private:
    std::shared_ptr<const VideoMailSettings> settings_;
};

class RequestUploadVideoMailResponseState : public HTTPResponseState {
  public:
    explicit RequestUploadVideoMailResponseState(std::shared_ptr<Context> context);
    void Parse(int errorCode, HttpResponsePtr response) override;
};

}  // namespace vemba::videomail
