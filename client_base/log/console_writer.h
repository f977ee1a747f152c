#pragma once

#include <cstdio>

#include "client_base/log/writer.h"

namespace zindrok::log {

// Writes log lines to standard output when the name is exactly "stdout",
// otherwise to standard error; every line is flushed.
class ConsoleWriter : public Writer {
  public:
    explicit ConsoleWriter(const std::string& name);
    bool write(const Record& record) override;

  private:
    std::FILE* stream_;
};

}  // namespace zindrok::log
