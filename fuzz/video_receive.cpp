// The receive side of a call's video before the decoder: the jitter buffer,
// the RTP depacketiser behind it, and the in-band control texts. Properties:
//   - the jitter buffer hands out only packets it was given, byte for byte,
//     each (extended) sequence number at most once and in increasing order;
//   - every unit the depacketiser delivers begins with the Annex B start
//     code, stays within its buffer limit and carries the timestamp of a
//     packet it was given;
//   - a control text parses within its length, and one formatted from the
//     numbers it gave parses to the same numbers.
//
// Input: records of a flags byte (bits 0-3: tens of ms the fake clock moves
// before the packet; bit 4: the record is a control text, not a packet), a
// 16-bit big-endian length and that many bytes.
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/media/jitterbuf/jitter_buffer.h"
#include "client_core/media/jitterbuf/received_rtp.h"
#include "client_core/media/jitterbuf/rtp_depacketizer.h"
#include "client_core/media/mformat/control_text.h"
#include "fuzz/fuzz_support.h"

namespace {

using zindrok::network::buffer;

struct Setup {
    zindrok::pr::fake_clock clock;
    Setup() {
        fuzz::QuietLogging();
        // Not the trace of the decoder's input into dump files.
        zindrok::log::configFromString("h264InDump", "error");
        clock.install();
    }
};

uint16_t SequenceOf(const std::string& packet) {
    return packet.size() < 4 ? 0
                             : static_cast<uint16_t>(uint8_t(packet[2]) << 8 | uint8_t(packet[3]));
}

uint32_t TimestampOf(const std::string& packet) {
    if (packet.size() < 8) return 0;
    return uint32_t{uint8_t(packet[4])} << 24 | uint32_t{uint8_t(packet[5])} << 16 |
           uint32_t{uint8_t(packet[6])} << 8 | uint8_t(packet[7]);
}

void CheckControlText(const uint8_t* data, size_t size) {
    for (const char* keyword :
         {zindrok::mformat::kChannelChangeKeyword, zindrok::mformat::kPacketLossKeyword}) {
        uint32_t first = 0, second = 0;
        // A copy of exactly `size` bytes: any read beyond it is caught.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
        if (size != 0) std::memcpy(copy.get(), data, size);
        zindrok::mformat::controlTextForLog(copy.get(), size);
        if (!zindrok::mformat::parseControlText(copy.get(), size, keyword, &first, &second))
            continue;
        const std::vector<uint8_t> text =
            zindrok::mformat::formatControlText(keyword, first, second);
        uint32_t again_first = 0, again_second = 0;
        FUZZ_CHECK(zindrok::mformat::parseControlText(text.data(), text.size(), keyword,
                                                      &again_first, &again_second),
                   "a formatted control text does not parse");
        FUZZ_CHECK(again_first == first && again_second == second,
                   "a formatted control text parses to other numbers");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    std::set<std::string> given;
    std::set<uint32_t> timestamps;
    int64_t last_out = -1;

    zindrok::RTPDepacketizer depacketizer;
    depacketizer.setAnnexB(true);
    depacketizer.setOutput([&](uint32_t timestamp, size_t length, const uint8_t* unit) {
        FUZZ_CHECK(length >= 4 && std::memcmp(unit, "\0\0\0\1", 4) == 0,
                   "a unit without start code");
        FUZZ_CHECK(length <= zindrok::RTPDepacketizer::kMaxCapacity, "a unit beyond the limit");
        FUZZ_CHECK(timestamps.count(timestamp) != 0, "a unit with a timestamp never given");
        return 0;
    });
    depacketizer.start();

    zindrok::JitterBuffer jitter;
    // The order across 16-bit wraps: the numbers extended as the buffer
    // extends them, packet by packet as they were given.
    zindrok::SequenceUnwrapper unwrapper;
    std::map<std::string, uint64_t> extended;
    jitter.start([&](const buffer& packet) {
        const std::string bytes(packet.data(), packet.size());
        FUZZ_CHECK(given.count(bytes) != 0, "a packet never given");
        const auto it = extended.find(bytes);
        FUZZ_CHECK(it != extended.end(), "a packet the buffer refuses handed out");
        FUZZ_CHECK(last_out < 0 || it->second > static_cast<uint64_t>(last_out),
                   "a packet out of order or twice");
        last_out = static_cast<int64_t>(it->second);
        depacketizer.addRTPPacket(packet);
    });

    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const size_t length = static_cast<size_t>(data[at + 1] << 8 | data[at + 2]);
        at += 3;
        if (length > size - at) break;
        const uint8_t* bytes = data + at;
        at += length;
        setup.clock.advance(10 * (flags & 15));
        if (flags & 16) {
            CheckControlText(bytes, length);
            continue;
        }
        const std::string packet(reinterpret_cast<const char*>(bytes), length);
        given.insert(packet);
        timestamps.insert(TimestampOf(packet));
        const buffer wrapped(packet.data(), packet.size());
        if (length > zindrok::JitterBuffer::kMinPacketLength &&
            zindrok::ReceivedRtp(wrapped).payloadLength() != 0)
            extended[packet] = unwrapper.unwrap(SequenceOf(packet));
        jitter.enqueue(wrapped);
    }
    jitter.stop();
    depacketizer.stop();
    return 0;
}
