// The call layer's one path to the application state machine: builds the
// message for a call event and posts it straight to the media engine's own
// receiver. Used on the XMPP session processor thread; the receiver's own
// lock covers the hand-over to the media engine's thread.
#pragma once

#include <memory>
#include <string>

#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_jingle_receiver.h"

namespace vemba {

class vemba_call_session;

class call_ui_notifier : public std::enable_shared_from_this<call_ui_notifier> {
  public:
    // Internal message types the notifier posts.
    static constexpr int32_t kIncomingType = 10014;
    static constexpr int32_t kConnectingType = 10016;
    static constexpr int32_t kRejectedType = 10018;
    static constexpr int32_t kCallEndedType = 10020;
    static constexpr int32_t kStateRepostType = 10029;

    static std::shared_ptr<call_ui_notifier> create(
        std::shared_ptr<zindrok::messaging::MessageJingleReceiver> media_engine);

    explicit call_ui_notifier(
        std::shared_ptr<zindrok::messaging::MessageJingleReceiver> media_engine)
        : media_engine_(std::move(media_engine)) {}

    void post(const zindrok::messaging::MsgPtr& message);
    // Drops every queued state repost, then posts one.
    void repostState();
    void notifyCallEnded(const std::string& account_id, const std::string& display_name,
                         bool missed, bool flag);
    void notifyCallEnded(const vemba_call_session& session, bool missed);
    void notifyCallIgnored(const std::string& account_id, const std::string& display_name);
    void notifyCallIgnored(const vemba_call_session& session);
    void notifyDialing(const std::string& account_id, const std::string& display_name);
    void notifyCallError(const std::string& text);
    void notifyIncoming(const vemba_call_session& session);
    void notifyConnecting(const vemba_call_session& session);
    void notifyRejected(const vemba_call_session& session);

  private:
    const std::shared_ptr<zindrok::messaging::MessageJingleReceiver> media_engine_;
};

}  // namespace vemba
