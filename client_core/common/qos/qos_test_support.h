// Shared pieces of the quality-control tests: a fake clock, packet makers, a
// channel implementation that records what is sent and lets a test deliver
// datagrams, and the captured log lines.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "client_base/sys/clock.h"
#include "client_core/common/network/buffer.h"
#include "client_core/common/qos/MediaStream.h"
#include "client_core/common/qos/QCStubChannel.h"

namespace zindrok::qos::testing {

// Every logged text at every enabled level, in order.
class CaptureWriter : public log::Writer {
  public:
    CaptureWriter() : log::Writer("qos_capture") {}
    bool write(const log::Record& record) override {
        std::lock_guard<std::mutex> guard(lock());
        lines().push_back(record.text);
        return true;
    }
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
};

inline int count_logged(const std::string& part) {
    std::lock_guard<std::mutex> guard(CaptureWriter::lock());
    int n = 0;
    for (const auto& text : CaptureWriter::lines())
        if (text.find(part) != std::string::npos) ++n;
    return n;
}

inline bool logged(const std::string& part) { return count_logged(part) > 0; }

inline std::string flatten(const network::buffers& pieces) {
    std::string out;
    for (const auto& piece : pieces) out.append(piece.data() ? piece.data() : "", piece.size());
    return out;
}

// A payload whose bytes 2..3 and 4..7 read as an RTP sequence number and
// timestamp, the rest a pattern of the sequence number.
inline MediaPacket::ptr make_packet(int32_t type, uint64_t seq, uint64_t timestamp,
                                    size_t length = 100, int32_t flags = 0,
                                    uint32_t rtp_timestamp = 0) {
    std::string payload(length, '\0');
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(seq * 13 + i * 7 + 3);
    if (length >= 8) {
        payload[1] = 96;
        payload[2] = static_cast<char>(seq >> 8);
        payload[3] = static_cast<char>(seq);
        for (int i = 0; i < 4; ++i)
            payload[4 + i] = static_cast<char>(rtp_timestamp >> (24 - 8 * i));
    }
    return MediaPacket::create(type, payload.data(), payload.size(), seq, timestamp, flags);
}

// Records sends, keeps registered handlers so a test can deliver.
class RecordingImpl : public network::QCChannelImplBase {
  public:
    using QCChannelImplBase::QCChannelImplBase;

    struct Sent {
        uint8_t type;
        std::string bytes;
        int flag;
    };

    void send_now(const network::buffers& packet, const send_completion&, uint8_t type) override {
        sent.push_back({type, flatten(packet), 0});
    }
    void send_now_flagged(const network::buffers& packet, const send_completion&,
                          uint8_t type) override {
        sent.push_back({type, flatten(packet), 1});
    }
    void register_receive(const receive_handler& handler, uint8_t type) override {
        handlers[type] = handler;
    }
    void unregister_receive(uint8_t type) override { unregistered.push_back(type); }
    void close() override {
        ++closes;
        QCChannelImplBase::close();
    }
    bool is_lower_end() override { return true; }

    // What the transport would hand over for the type.
    void deliver(uint8_t type, const std::string& bytes) {
        auto it = handlers.find(type);
        if (it != handlers.end() && it->second)
            it->second(network::buffer(bytes.data(), bytes.size()));
    }

    std::vector<Sent> sent;
    std::map<uint8_t, receive_handler> handlers;
    std::vector<uint8_t> unregistered;
    int closes = 0;
};

inline std::shared_ptr<RecordingImpl> attach_recording_impl(
    const std::shared_ptr<network::QCStubChannel>& stub) {
    auto impl = std::make_shared<RecordingImpl>(stub, stub->service());
    stub->set_impl(impl);
    return impl;
}

// Fake time for the whole test; log lines kept in memory.
class QosTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::initialize();
        log::removeWriter("stdout");
        {
            std::lock_guard<std::mutex> guard(CaptureWriter::lock());
            CaptureWriter::lines().clear();
        }
        log::addWriter_(new CaptureWriter(), "qos_capture");
        log::configFromString("qosctrl=trace,xmitter=trace");
        clock_.install();
    }
    void TearDown() override { log::uninit(); }
    uint64_t now() const { return static_cast<uint64_t>(pr::steady_ms()); }

    pr::fake_clock clock_;
};

}  // namespace zindrok::qos::testing
