#include "client_core/session/xmpp/catalogue/media_engine_message_creators.h"

namespace zindrok::xmpp {

#define VEMBA_EVENT_CREATOR(number, name, payload) &createCatalogueMessage<number>,
constinit const MessageCreator kEventCreators[kEventRowCount] = {
    VEMBA_EVENT_TYPES(VEMBA_EVENT_CREATOR)};
#undef VEMBA_EVENT_CREATOR

}  // namespace zindrok::xmpp
