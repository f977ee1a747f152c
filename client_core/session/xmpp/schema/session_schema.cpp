#include "client_core/session/xmpp/schema/session_schema.h"

#include <google/protobuf/message_lite.h>
#include <google/protobuf/stubs/common.h>

#include <atomic>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace zindrok::xmpp {
namespace {

std::atomic<SessionSchemaState> g_state{SessionSchemaState::kNotStarted};

}  // namespace

// Before main(), as the generated code of older runtimes did. The library's
// link interface names this symbol, so every program that links the schema
// keeps this initialiser even when it calls nothing else of this file.
extern "C" {
extern const bool vemba_session_schema_started;
const bool vemba_session_schema_started = (protobuf_AddDesc_session_2eproto(), true);
}

void protobuf_AddDesc_session_2eproto() {
    static std::once_flag once;
    std::call_once(once, [] {
        verifyProtobufVersion("session.proto");
        // The default instances of this runtime are constant-initialised: there
        // is nothing to build, only the shut-down to register.
        google::protobuf::internal::OnShutdown(&protobuf_ShutdownFile_session_2eproto);
        auto expected = SessionSchemaState::kNotStarted;
        g_state.compare_exchange_strong(expected, SessionSchemaState::kRunning);
    });
}

void protobuf_ShutdownFile_session_2eproto() { g_state.store(SessionSchemaState::kShutDown); }

SessionSchemaState sessionSchemaState() { return g_state.load(); }

std::string protobufVersionText() {
    return google::protobuf::internal::VersionString(GOOGLE_PROTOBUF_VERSION);
}

void verifyProtobufVersion(const char* source) {
    google::protobuf::internal::VerifyVersion(GOOGLE_PROTOBUF_VERSION,
                                              GOOGLE_PROTOBUF_MIN_LIBRARY_VERSION, source);
}

void checkProtobufVersion(const char* source) {
    verifyProtobufVersion(source);
    ZK_LOG_INFO(init, "Using protobuf '%s'", protobufVersionText().c_str());
}

}  // namespace zindrok::xmpp
