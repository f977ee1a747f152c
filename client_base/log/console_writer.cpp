#include "client_base/log/console_writer.h"

namespace zindrok::log {

ConsoleWriter::ConsoleWriter(const std::string& name)
    : Writer(name), stream_(name == "stdout" ? stdout : stderr) {}

bool ConsoleWriter::write(const Record& record) {
    std::string line = record.toString();
    size_t n = fwrite(line.data(), 1, line.size(), stream_);
    bool flushed = fflush(stream_) == 0;
    return n == line.size() && flushed;
}

}  // namespace zindrok::log
