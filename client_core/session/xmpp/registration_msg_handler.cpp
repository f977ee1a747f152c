#include "client_core/session/xmpp/registration_msg_handler.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp {

VembaRegistrationMsgHandler::VembaRegistrationMsgHandler(
    std::shared_ptr<messaging::MessageJingleThread> processor)
    : MessageJingleReceiver(std::move(processor), "") {}

void VembaRegistrationMsgHandler::start() {
    subscribe(message::SAVE_PERSONALINFO_TYPE);
    subscribe(message::REGISTER_USER_TYPE);
}

void VembaRegistrationMsgHandler::receiveJingleMessage(messaging::MsgPtr message) {
    if (!message) return;
    if (message->type() == message::SAVE_PERSONALINFO_TYPE) {
        ZK_LOG_TRACE(jingle, "VembaRegistrationMsgHandler: receive message SAVE_PERSONALINFO_TYPE");
    } else if (message->type() == message::REGISTER_USER_TYPE) {
        ZK_LOG_TRACE(jingle, "VembaRegistrationMsgHandler: receive message REGISTER_USER_TYPE");
    }
}

}  // namespace zindrok::xmpp
