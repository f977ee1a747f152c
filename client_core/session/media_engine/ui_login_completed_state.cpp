#include "client_core/session/media_engine/ui_login_completed_state.h"

#include <string>

#include "client_base/log/vemba_log.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/media_engine/contact_search_states.h"
#include "client_core/session/media_engine/invitation_states.h"
#include "client_core/session/media_engine/login_events.h"
#include "client_core/session/media_engine/registration_states.h"
#include "client_core/session/media_engine/screen_states.h"
#include "client_core/session/media_engine/state_catalogue.h"
#include "client_core/session/media_engine/ui_call_state.h"
#include "client_core/session/media_engine/video_mail_states.h"

namespace zindrok::xmpp {

UILoginCompletedState::UILoginCompletedState()
    : UICallReceivableState(std::string(stateName(state_id::kLoginCompleted)),
                            state_id::kLoginCompleted) {}

UIStatePtr UILoginCompletedState::handle(int32_t type, const messaging::MsgPtr& message) {
    ZK_LOG_TRACE(jingle, "UILoginCompletedState::%s(msg %u)",
                 "zindrok::xmpp::UILoginCompletedState::handle", static_cast<unsigned>(type));
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (!message) return self();
    if (type == message::MAKE_CALL_TYPE) return generateSendCallInvitationState(message, true);
    if (type == message::DISPLAY_PERSONALINFO_TYPE)
        return withTrigger<UISetPersonalInfoState>(message);
    if (type == message::DISPLAY_SETTINGS_TYPE) return withTrigger<UISettingsState>(message);
    if (type == message::REQUEST_CALL_LOG_TYPE) return withTrigger<UICallLogState>(message);
    if (type == message::INVITE_DISPLAY_MAIN_TYPE) return inviteOrSearchState(message);
    if (type == message::INVITE_CONTACT_TYPE) {
        if (UIStatePtr next = inviteContactState(message)) return next;
        return self();
    }
    if (type == message::SEARCH_AND_ADD_DISPLAY_MAIN_TYPE) {
        return withTrigger<UIContactSearchMainState>(message);
    }
    if (type == message::REQUEST_VIDEO_MAIL_TYPE) return withTrigger<UIVideoMailState>(message);
    if (type == message::LEAVE_VIDEO_MAIL_TYPE) return recordVideoMailState(message);
    if (type == message::UPLOAD_VIDEO_MAIL_TYPE) return withTrigger<UISendVideoMailState>(message);
    if (type == 10079 && !fromFilteredContacts(message)) postFilteredContactsUpdate(message);
    return self();
}

void UILoginCompletedState::broadcast() {
    auto event = makeLoginCompletedEvent("success");
    ZK_LOG_TRACE(jingle, "Vemba Alerts %d", event->payload().alerts_size());
    messaging::postMessage("ui", event);
    if (contacts::ContactManager* manager = contacts::ContactManager::getInstance()) {
        manager->postInitialContactsToUI();
    }
}

}  // namespace zindrok::xmpp
