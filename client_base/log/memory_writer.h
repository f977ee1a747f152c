#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "client_base/log/writer.h"

namespace zindrok::log {

// Keeps the newest `capacity` records of level INFO and above, in the short
// memory form (Record::toMemoryString), newest first.
class MemoryWriter : public Writer {
  public:
    static constexpr size_t kMaxEntryLength = 1024;

    explicit MemoryWriter(uint32_t capacity, const std::string& name = "MemWriter");
    bool write(const Record& record) override;

    // (level, text), newest first. Read under the log lock (memoryEntries()
    // in vemba_log.h) while the writer is registered.
    const std::list<std::pair<int, std::string>>& entries() const { return entries_; }

  private:
    std::list<std::pair<int, std::string>> entries_;
    uint32_t capacity_;
    uint32_t count_ = 0;
};

}  // namespace zindrok::log
