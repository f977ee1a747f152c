// Test helpers: a message class with a small payload, a factory for it, and a
// log writer that keeps every line of the messaging modules.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_factory.h"

namespace zindrok::messaging::testing {

class TestMessage : public SimpleMessage {
  public:
    explicit TestMessage(int32_t type, uint64_t sequence = 0, int payload = 0)
        : SimpleMessage(type, sequence), payload(payload) {}
    MsgPtr clone() const override {
        return std::make_shared<TestMessage>(type(), sequence(), payload);
    }
    int payload;
};

// Knows the types in [first, last] and names them "<prefix><type>".
class TestFactory : public MessageFactory {
  public:
    TestFactory(std::string name, int32_t first, int32_t last, std::string prefix)
        : MessageFactory(std::move(name)), first_(first), last_(last), prefix_(std::move(prefix)) {}
    MsgPtr createShared(int32_t type) override {
        return knows(type) ? std::make_shared<TestMessage>(type) : nullptr;
    }
    const char* name_of(int32_t type) override {
        if (!knows(type)) return nullptr;
        std::lock_guard<std::mutex> guard(m_);
        names_.push_back(prefix_ + std::to_string(type));
        return names_.back().c_str();
    }

  private:
    bool knows(int32_t type) const { return type >= first_ && type <= last_; }
    int32_t first_, last_;
    std::string prefix_;
    std::mutex m_;
    std::deque<std::string> names_;  // keeps returned texts alive
};

// Every record's "<level>|<module>|<text>", in order.
class CaptureWriter : public log::Writer {
  public:
    CaptureWriter() : log::Writer("capture") {}
    bool write(const log::Record& record) override {
        std::lock_guard<std::mutex> guard(m_);
        lines_.push_back(std::string(log::levelName(record.level)) + "|" + record.module + "|" +
                         record.text);
        return true;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(m_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(m_);
        lines_.clear();
    }

  private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

// Logging with every level of the bus modules enabled, into a CaptureWriter.
class LogCapture {
  public:
    LogCapture() {
        log::initialize();
        log::removeWriter("stdout");
        writer_ = new CaptureWriter();
        log::addWriter_(writer_, "capture");
        log::configFromString("messaging=trace,HandleTable=trace");
    }
    ~LogCapture() { log::uninit(); }
    std::vector<std::string> lines() { return writer_->lines(); }
    void clear() { writer_->clear(); }
    bool contains(const std::string& line) {
        for (const auto& l : lines())
            if (l == line) return true;
        return false;
    }

  private:
    CaptureWriter* writer_;
};

}  // namespace zindrok::messaging::testing
