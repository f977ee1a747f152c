#include "client_core/session/xmpp/schema/record_codec.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>
#include <google/protobuf/wire_format_lite.h>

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

// Where the first field whose declared length runs past the bytes that
// follow starts, or npos. The stream parse below does not know where the
// input ends, so it reserves a declared length (up to 50 MB) before reading a
// single byte of it; inside a nested record the parse knows its end. Groups
// carry no length, so the scan walks through them as it finds them.
std::size_t firstOverlongField(std::string_view bytes) {
    using google::protobuf::internal::WireFormatLite;
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 static_cast<int>(bytes.size()));
    for (;;) {
        const int start = input.CurrentPosition();
        const uint32_t tag = input.ReadTag();
        // The end, or a tag the parse itself refuses or stops at.
        if (tag == 0) return std::string_view::npos;
        uint64_t value = 0;
        uint32_t length = 0;
        switch (WireFormatLite::GetTagWireType(tag)) {
            case WireFormatLite::WIRETYPE_VARINT:
                if (!input.ReadVarint64(&value)) return std::string_view::npos;
                break;
            case WireFormatLite::WIRETYPE_FIXED64:
                if (!input.Skip(8)) return std::string_view::npos;
                break;
            case WireFormatLite::WIRETYPE_FIXED32:
                if (!input.Skip(4)) return std::string_view::npos;
                break;
            case WireFormatLite::WIRETYPE_LENGTH_DELIMITED:
                if (!input.ReadVarint32(&length)) return std::string_view::npos;
                if (!input.Skip(static_cast<int>(std::min<uint32_t>(length, INT32_MAX))))
                    return static_cast<std::size_t>(start);
                break;
            case WireFormatLite::WIRETYPE_START_GROUP:
            case WireFormatLite::WIRETYPE_END_GROUP:
                break;
            default:
                return std::string_view::npos;
        }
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
    // The fields before an overlong one are read as the parse would have
    // read them before failing there.
    const std::size_t overlong = firstOverlongField(bytes);
    const std::string_view readable = bytes.substr(0, overlong);
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(readable.data()),
                                                 static_cast<int>(readable.size()));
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
    if (overlong != std::string_view::npos) {
        logRefusal(record, "a length longer than the bytes that follow", bytes.size());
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
