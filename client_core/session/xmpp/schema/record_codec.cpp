#include "client_core/session/xmpp/schema/record_codec.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "client_base/log/vemba_log.h"

namespace zindrok::xmpp {
namespace {

void logRefusal(const google::protobuf::MessageLite& record, const char* why, std::size_t size) {
    ZK_LOG_ERROR(protobuf, "Cannot parse %s from %zu bytes: %s", record.GetTypeName().c_str(), size,
                 why);
}

// Cleaners of the other schemas: written once each under the mutex, read
// without it by every parse.
std::array<std::atomic<RecordCleaner>, 8> g_cleaners{};
std::mutex g_cleaners_mutex;

void discardAnyUnknownFields(google::protobuf::MessageLite& record) {
    if (discardUnknownFields(record)) return;
    for (const auto& slot : g_cleaners) {
        RecordCleaner cleaner = slot.load(std::memory_order_acquire);
        if (cleaner == nullptr || cleaner(record)) return;
    }
}

}  // namespace

void addRecordCleaner(RecordCleaner cleaner) {
    std::lock_guard<std::mutex> guard(g_cleaners_mutex);
    for (auto& slot : g_cleaners) {
        RecordCleaner present = slot.load(std::memory_order_relaxed);
        if (present == cleaner) return;
        if (present == nullptr) {
            slot.store(cleaner, std::memory_order_release);
            return;
        }
    }
    ZK_LOG_ERROR(protobuf, "No room for the record cleaner of another schema");
}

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
    discardAnyUnknownFields(record);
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
