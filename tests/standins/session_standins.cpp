// Test stand-ins of the neighbours the session processor calls that are not
// built yet: they count or record the calls and answer as the test chose.
#include "client_core/session/xmpp/neighbours.h"
#include "tests/standins/account_standins.h"

using zindrok::account_test::StandIns;

namespace vemba {

namespace videomail {
void VideoMailContext::Handle(const zindrok::messaging::MsgPtr& message) {
    StandIns::record("videomail.Handle(" + std::to_string(message->type()) + ")");
}
}  // namespace videomail

}  // namespace vemba
