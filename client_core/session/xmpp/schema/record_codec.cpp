#include "client_core/session/xmpp/schema/record_codec.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <string>

#include "client_base/log/vemba_log.h"

namespace zindrok::xmpp {
namespace {

void logRefusal(const google::protobuf::MessageLite& record, const char* why, std::size_t size) {
    ZK_LOG_ERROR(protobuf, "Cannot parse %s from %zu bytes: %s", record.GetTypeName().c_str(), size,
                 why);
}

}  // namespace

bool serializeRecord(const google::protobuf::MessageLite& record, std::string* out) {
    out->clear();
    return record.AppendPartialToString(out);
}

std::string serializeRecord(const google::protobuf::MessageLite& record) {
    std::string out;
    serializeRecord(record, &out);
    return out;
}

bool parseRecord(google::protobuf::MessageLite& record, std::string_view bytes,
                 const ParseLimits& limits) {
    const std::size_t max_bytes = std::min(limits.max_bytes, kMaxRecordBytes);
    if (bytes.size() > max_bytes) {
        record.Clear();
        logRefusal(record, "input larger than the limit", bytes.size());
        return false;
    }
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 static_cast<int>(bytes.size()));
    input.SetRecursionLimit(std::clamp(limits.max_depth, 0, kMaxRecordDepth));
    record.Clear();
    const bool merged = record.MergePartialFromCodedStream(&input);
    discardUnknownFields(record);
    if (!merged) {
        logRefusal(record, "malformed, truncated or too deeply nested", bytes.size());
        return false;
    }
    if (!input.ConsumedEntireMessage()) {
        logRefusal(record, "a zero or end-group tag stops it before the end", bytes.size());
        return false;
    }
    if (!record.IsInitialized()) {
        // The runtime's own wording for this case.
        ZK_LOG_ERROR(protobuf,
                     "Can't parse message of type \"%s\" because it is missing required "
                     "fields: %s",
                     record.GetTypeName().c_str(), record.InitializationErrorString().c_str());
        return false;
    }
    return true;
}

}  // namespace zindrok::xmpp
