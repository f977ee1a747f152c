#include "client_base/log/record.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "client_base/log/memory_writer.h"
#include "client_base/log/vemba_log.h"

namespace zindrok::log {
namespace {

constexpr size_t kFieldWidth = 25;

}  // namespace

std::string Record::toString() const {
    pr::calendar_time c = pr::decode_local_time(time);
    char head[96];
    int n = snprintf(head, sizeof head, "%4d %02d %02d %02d:%02d:%02d.%03d [", c.year, c.month,
                     c.day, c.hour, c.minute, c.second, c.msec);
    std::string out;
    size_t text_len = strlen(text);
    out.reserve(static_cast<size_t>(n) + 64 + text_len + (tag ? tag->size() : 0));
    out.append(head, static_cast<size_t>(n));
    if (tag && !tag->empty()) {
        out += *tag;
    } else {
        out += std::to_string(process_tag);
    }
    out += '.';
    out += std::to_string(thread_id);
    out += "] ";
    std::string field;
    field.reserve(40);
    field += '<';
    field += module;
    field += '.';
    field += levelName(level);
    field += '>';
    if (field.size() < kFieldWidth) out.append(kFieldWidth - field.size(), ' ');
    out += field;
    out += ' ';
    out.append(text, text_len);
    out += '\n';
    return out;
}

std::string Record::toMemoryString() const {
    char head[96];
    int n = snprintf(head, sizeof head, "%" PRId64 ":%d [%u] <", time.sec, time.msec, thread_id);
    std::string out(head, static_cast<size_t>(n));
    out += module;
    out += "> ";
    out += text;
    if (out.size() > MemoryWriter::kMaxEntryLength) {
        out.resize(MemoryWriter::kMaxEntryLength);
        out.replace(out.size() - 3, 3, "...");
    }
    return out;
}

}  // namespace zindrok::log
