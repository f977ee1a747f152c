// The root of the video-mail tree: takes the video-mail request messages,
// starts one sub-context per request kind, forwards what only the media
// engine needs, and tells the engine (message 10124) when a list, play or
// send has finished.
#pragma once

#include <functional>
#include <memory>

#include "client_core/session/video_mail/context.h"
#include "client_core/session/video_mail/video_mail_settings.h"

namespace vemba::videomail {

// The internal message that tells the media engine a request has finished.
constexpr int32_t kVideoMailDoneType = 10124;

class VideoMailContext : public CompoundContext {
  public:
    // Posts a copy of a message to the media engine's thread.
    using Forward = std::function<void(const MsgPtr&)>;

    // What the user and device are at the time of a request.
    using SettingsSource = std::function<VideoMailSettings()>;

    // `engineThread` runs the time-outs of the tree; `forward` reaches the
    // media engine.
    VideoMailContext(std::shared_ptr<zindrok::messaging::MessageJingleThread> engineThread,
                     Forward forward, VideoMailSettings settings);
    // The settings are read again for every request message: the account id
    // is known only once the account is validated, after the context exists.
    VideoMailContext(std::shared_ptr<zindrok::messaging::MessageJingleThread> engineThread,
                     Forward forward, SettingsSource settings);

    using CompoundContext::Handle;
    void Handle(MsgPtr message) override;
    void Handle(const std::shared_ptr<State>& from, int action) override;
    void Handle(const std::shared_ptr<State>& from, int action, MsgPtr message) override;

    std::shared_ptr<zindrok::messaging::MessageJingleThread> TimerThread() const override;

  private:
    void forward(const MsgPtr& message);
    void start(const std::shared_ptr<Context>& child);

    std::weak_ptr<zindrok::messaging::MessageJingleThread> engineThread_;
    Forward forward_;
    SettingsSource settingsSource_;  // may be empty: settings_ stays
    std::shared_ptr<const VideoMailSettings> settings_;
};

}  // namespace vemba::videomail
