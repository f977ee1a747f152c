// The play request: asks for the download address of one video mail and
// writes it into that video mail's store entry.
#pragma once

#include <memory>
#include <string>

#include "client_core/session/video_mail/http_context.h"
#include "client_core/session/video_mail/video_mail_settings.h"

namespace vemba::videomail {

class PlayVideoMailContext : public HTTPContext {
  public:
    PlayVideoMailContext(std::shared_ptr<Context> owner,
                         std::shared_ptr<const VideoMailSettings> settings,
                         std::string videoMailId);
    const std::string& VideoMailId() const { return videoMailId_; }

  private:
    const std::string videoMailId_;
};

class PlayVideoMailRequestState : public HTTPRequestState {
  public:
    PlayVideoMailRequestState(std::shared_ptr<Context> context,
                              std::shared_ptr<const VideoMailSettings> settings);
    void Prepare() override;

  private:
    std::shared_ptr<const VideoMailSettings> settings_;
};

class PlayVideoMailResponseState : public HTTPResponseState {
  public:
    explicit PlayVideoMailResponseState(std::shared_ptr<Context> context);
    void Parse(int errorCode, HttpResponsePtr response) override;
};

}  // namespace vemba::videomail
