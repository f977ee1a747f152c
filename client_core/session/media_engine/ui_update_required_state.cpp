#include "client_core/session/media_engine/ui_update_required_state.h"

#include <string>

#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/media_engine/state_catalogue.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp {

UIUpdateRequiredState::UIUpdateRequiredState()
    : UIState(std::string(stateName(state_id::kUpdateRequired)), state_id::kUpdateRequired) {}

void UIUpdateRequiredState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::UPDATE_REQUIRED_TYPE>>(0);
    UserInfo* info = UserInfo::getInstance();
    event->mutable_payload()->set_text_2(info != nullptr ? info->getUpgradeMessage() : "");
    event->mutable_payload()->set_text_3(info != nullptr ? info->getUpgradeAction() : "");
    messaging::postMessage("ui", event);
}

}  // namespace zindrok::xmpp
