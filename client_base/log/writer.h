// A destination of the logger. The logger calls writers only under its lock,
// so a writer is never called by two threads at once and needs no lock of its
// own. Writers never log.
#pragma once

#include <cstdint>
#include <string>

#include "client_base/log/record.h"

namespace zindrok::log {

class Writer {
  public:
    explicit Writer(std::string name) : name_(std::move(name)) {}
    virtual ~Writer() = default;

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Prepares the destination; may be called again to reopen.
    virtual bool init() { return true; }
    virtual bool write(const Record& record) = 0;
    virtual int32_t lastError() const { return 0; }

    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

}  // namespace zindrok::log
