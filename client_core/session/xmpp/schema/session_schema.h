// Start-up and shut-down of the session schema, and the protocol-buffer
// runtime's version check.
#pragma once

#include <string>

namespace zindrok::xmpp {

enum class SessionSchemaState { kNotStarted, kRunning, kShutDown };

// Makes the schema usable: checks the linked runtime against the headers the
// schema was compiled with (a runtime that does not fit ends the program) and
// registers protobuf_ShutdownFile_session_2eproto with the runtime's list of
// shut-down functions. Runs once; later calls return at once. A static
// initialiser of this library calls it before main().
void protobuf_AddDesc_session_2eproto();

// Ends the schema's life. The runtime calls it from
// google::protobuf::ShutdownProtobufLibrary(); it acts once however often it is
// called. No record may be created or used afterwards.
void protobuf_ShutdownFile_session_2eproto();

SessionSchemaState sessionSchemaState();

// The runtime's version text, as "3.21.12".
std::string protobufVersionText();

// The runtime's check that the linked library fits the headers this program
// was built with; the runtime ends the program with a message naming `source`
// when it does not.
void verifyProtobufVersion(const char* source);

// verifyProtobufVersion, then logs "Using protobuf '<version>'" (INFO, module
// "init") with the installed version.
void checkProtobufVersion(const char* source);

}  // namespace zindrok::xmpp
