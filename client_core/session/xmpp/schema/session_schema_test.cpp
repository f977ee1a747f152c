// Start-up and shut-down of the session schema inside the protocol-buffer
// runtime's own shut-down, and the version check.
#include "client_core/session/xmpp/schema/session_schema.h"

#include <google/protobuf/message_lite.h>
#include <gtest/gtest.h>

#include <string>

#include "client_core/session/xmpp/schema/session.pb.h"

namespace zindrok::xmpp {
namespace {

TEST(SessionSchema, StartsBeforeMainAndOnlyOnce) {
    EXPECT_EQ(sessionSchemaState(), SessionSchemaState::kRunning);
    protobuf_AddDesc_session_2eproto();
    EXPECT_EQ(sessionSchemaState(), SessionSchemaState::kRunning);
    EXPECT_EQ(MediaSessionPayload::default_instance().direction(),
              MediaSessionPayload::DIRECTION_BOTH);
}

TEST(SessionSchema, RuntimeShutDownEndsTheSchemaForGood) {
    google::protobuf::ShutdownProtobufLibrary();
    EXPECT_EQ(sessionSchemaState(), SessionSchemaState::kShutDown);
    // Neither a second shut-down nor a late start-up brings it back.
    google::protobuf::ShutdownProtobufLibrary();
    protobuf_ShutdownFile_session_2eproto();
    protobuf_AddDesc_session_2eproto();
    EXPECT_EQ(sessionSchemaState(), SessionSchemaState::kShutDown);
}

TEST(SessionSchema, VersionCheckNamesTheInstalledVersion) {
    ::testing::internal::CaptureStderr();
    checkProtobufVersion("client_core/common/init/CommonInit");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Using protobuf '" + protobufVersionText() + "'"), std::string::npos) << log;
    EXPECT_EQ(protobufVersionText().rfind("3.", 0), 0u);
}

}  // namespace
}  // namespace zindrok::xmpp
