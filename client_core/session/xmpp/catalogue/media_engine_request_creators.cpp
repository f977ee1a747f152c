#include "client_core/session/xmpp/catalogue/media_engine_message_creators.h"

namespace zindrok::xmpp {

#define VEMBA_REQUEST_CREATOR(number, name, payload) &createCatalogueMessage<number>,
constinit const MessageCreator kRequestCreators[kRequestRowCount] = {
    VEMBA_REQUEST_TYPES(VEMBA_REQUEST_CREATOR)};
#undef VEMBA_REQUEST_CREATOR

}  // namespace zindrok::xmpp
