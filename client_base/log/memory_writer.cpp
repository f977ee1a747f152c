#include "client_base/log/memory_writer.h"

#include "client_base/log/vemba_log.h"

namespace zindrok::log {

MemoryWriter::MemoryWriter(uint32_t capacity, const std::string& name)
    : Writer(name), capacity_(capacity) {}

bool MemoryWriter::write(const Record& record) {
    if (record.level < kInfo) return false;
    if (capacity_ == 0) return false;
    if (count_ < capacity_) {
        ++count_;
    } else {
        entries_.pop_back();
    }
    entries_.emplace_front(record.level, record.toMemoryString());
    return true;
}

}  // namespace zindrok::log
