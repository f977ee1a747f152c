#include "client_core/session/media_engine/ui_init_state.h"

#include <string>

#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/media_engine/login_notification_states.h"
#include "client_core/session/media_engine/registration_states.h"
#include "client_core/session/media_engine/state_catalogue.h"
#include "client_core/session/media_engine/ui_login_state.h"
#include "client_core/session/media_engine/ui_update_required_state.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/catalogue/login_request.h"

namespace zindrok::xmpp {

UIInitState::UIInitState() : UIState(std::string(stateName(state_id::kInit)), state_id::kInit) {}

UIStatePtr UIInitState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    switch (type) {
        case 10091:
            return std::make_shared<UIUpdateRequiredState>();
        case message::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE:
            return generateLoginNotificationUserAcceptedState(message, false);
        case message::LOGIN_NOTIFICATION_TYPE:
            return generateLoginNotificationState(message, false);
        case message::MAKE_PREMIUM_CALL_TYPE: {
            UserInfo* info = UserInfo::getInstance();
            if (info == nullptr || !info->isRegistered()) {
                return std::make_shared<UIRegisterUserState>();
            }
            auto premium = std::make_shared<UIMakePremiumCallState>();
            premium->setMessage(message);
            return premium;
        }
        case message::LOGIN_TYPE: {
            auto login = std::make_shared<UILoginState>();
            login->setMessage(message);
            return login;
        }
        case message::PUT_APP_IN_FOREGROUND_TYPE: {
            // Back in the foreground before any login: sign in now.
            messaging::MsgPtr request = makeLoginMessage();
            auto login = std::make_shared<UILoginState>();
            login->setMessage(request);
            messaging::postMessage("jingle", request);
            return login;
        }
        default:
            return self();
    }
}

}  // namespace zindrok::xmpp
