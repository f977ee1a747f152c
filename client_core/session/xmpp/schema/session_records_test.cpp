#include <gtest/gtest.h>

#include "client_core/session/xmpp/schema/record_parser.h"
#include "client_core/session/xmpp/schema/session.pb.h"
#include "client_core/session/xmpp/schema/session_schema.h"

namespace zindrok::xmpp {
namespace {

TEST(SessionRecords, Smoke) {
    MediaSessionPayload p;
    EXPECT_EQ(p.direction(), MediaSessionPayload::DIRECTION_BOTH);
}

}  // namespace
}  // namespace zindrok::xmpp
