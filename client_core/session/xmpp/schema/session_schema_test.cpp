// Start-up and shut-down of the session schema inside the protocol-buffer
// runtime's own shut-down, and the version check.
#include "client_core/session/xmpp/schema/session_schema.h"

#include <google/protobuf/message_lite.h>
#include <gtest/gtest.h>

#include <string>

#include "client_base/log/vemba_log.h"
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

bool logged(int level, const std::string& text) {
    for (const auto& [entry_level, entry_text] : log::memoryEntries()) {
        if (entry_level == level && entry_text.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(SessionSchema, VersionCheckNamesTheInstalledVersion) {
    log::initialize();
    log::setModuleLevel(log::mod::init, log::kMaskInfo);
    checkProtobufVersion("client_core/common/init/CommonInit");
    EXPECT_TRUE(logged(log::kInfo, "Using protobuf '" + protobufVersionText() + "'"));
    EXPECT_EQ(protobufVersionText().rfind("3.", 0), 0u);
    log::uninit();
}

}  // namespace
}  // namespace zindrok::xmpp
