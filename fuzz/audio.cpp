// The audio path's packets: RTP packets, the grouped datagrams that carry up
// to five of them, and the audio stream that decodes what a peer sends.
// Properties:
//   - a packet RTP parsing accepts has its payload inside it, and its header
//     writes back to a header that parses to the same fields;
//   - packets of one stream grouped by the sender split back into the same
//     packets; any datagram splits into packets of a header and a payload
//     within the receive slot;
//   - the stream plays a whole frame for every frame asked, whatever came.
//
// Input: the first byte picks the part (mod 3); the rest is its input.
//   0: packet payloads of one length byte and that many bytes, grouped and
//      split; the rest of the input (after a 0xFF byte) split as a datagram.
//   1: one RTP packet, parsed.
//   2: received packets as records of a 16-bit big-endian length and that
//      many bytes, each followed by one frame played.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client_core/media/pipeline/audio_rtp_packet_grouper.h"
#include "fuzz/fuzz_support.h"
#include "stack/media/audio_stream.h"
#include "stack/media/rtp.h"
#include "stack/media/speex_codec.h"
#include "stack/media/status.h"

namespace {

using namespace stack::media;
namespace grouper = zindrok::packet_grouper;

// Delivers what the test hands it to the attached stream.
struct Feed : MediaTransport {
    void* user = nullptr;
    TransportRxCallback rtp_cb = nullptr;

    static Feed* self(MediaTransport* tp) { return static_cast<Feed*>(tp); }
    static int attach(MediaTransport* tp, void* u, const void*, const void*, unsigned,
                      TransportRxCallback rtp, TransportRxCallback) {
        self(tp)->user = u;
        self(tp)->rtp_cb = rtp;
        return kOk;
    }
    static void detach(MediaTransport* tp, void*) {
        self(tp)->user = nullptr;
        self(tp)->rtp_cb = nullptr;
    }
    static int send(MediaTransport*, const void*, size_t) { return kOk; }
    Feed() {
        static const MediaTransportOps table = {nullptr, attach,  detach,  send,
                                                send,    nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr};
        op = &table;
    }
};

struct Setup {
    CodecInfo codec;
    Setup() {
        fuzz::QuietLogging();
        speex_codecs_init(0, 8, -1);
        find_codec_by_id("speex/8000", &codec);
    }
};

void CheckParse(const uint8_t* data, size_t size) {
    RtpHeader header;
    const uint8_t* payload = nullptr;
    size_t payload_size = 0;
    if (parse_rtp(data, size, &header, &payload, &payload_size) != kOk) return;
    FUZZ_CHECK(payload >= data + kRtpHeaderSize && payload + payload_size <= data + size,
               "the payload lies outside the packet");
    uint8_t written[kRtpHeaderSize];
    write_rtp_header(header, written);
    RtpHeader again;
    const uint8_t* none = nullptr;
    size_t none_size = 0;
    FUZZ_CHECK(parse_rtp(written, sizeof written, &again, &none, &none_size) == kOk,
               "a written header does not parse");
    FUZZ_CHECK(again.marker == header.marker && again.payload_type == header.payload_type &&
                   again.sequence == header.sequence && again.timestamp == header.timestamp &&
                   again.ssrc == header.ssrc,
               "a written header parses to other fields");
}

void CheckSplit(const uint8_t* data, size_t size) {
    for (const grouper::RtpPacketCopy& packet : grouper::split(data, size)) {
        FUZZ_CHECK(packet.bytes.size() >= grouper::kRtpHeaderSize &&
                       packet.bytes.size() <= grouper::kRtpHeaderSize + grouper::kSplitPayloadSlot,
                   "a split packet of " + std::to_string(packet.bytes.size()) + " bytes");
    }
}

void CheckGrouping(std::string_view in) {
    grouper::PacketGrouper sender;
    std::vector<std::vector<uint8_t>> sent;      // the packets of the open group
    std::vector<std::vector<uint8_t>> expected;  // of completed datagrams, in order
    std::vector<std::vector<uint8_t>> received;
    uint16_t sequence = 1000;
    uint32_t timestamp = 0xFFFFF000;  // wraps within the run
    auto take = [&](const grouper::GroupedDatagram& datagram) {
        if (datagram.size == 0) return;
        for (const grouper::RtpPacketCopy& packet : grouper::split(datagram.data, datagram.size))
            received.push_back(packet.bytes);
    };
    while (!in.empty() && static_cast<uint8_t>(in[0]) != 0xFF) {
        // Payloads the receive slot holds whole.
        const size_t length = std::min<size_t>(
            {static_cast<uint8_t>(in[0]), grouper::kSplitPayloadSlot, in.size() - 1});
        std::vector<uint8_t> packet(kRtpHeaderSize + length);
        RtpHeader header;
        header.payload_type = 97;
        header.sequence = sequence++;
        header.timestamp = timestamp;
        header.ssrc = 0x11223344;
        timestamp += 160;
        write_rtp_header(header, packet.data());
        std::memcpy(packet.data() + kRtpHeaderSize, in.data() + 1, length);
        in.remove_prefix(1 + std::min<size_t>(static_cast<uint8_t>(in[0]), in.size() - 1));
        const grouper::GroupedDatagram datagram =
            sender.group_packets(packet.data(), packet.size());
        // A packet without payload is not grouped (a table entry of 0 ends it).
        if (length == 0) {
            FUZZ_CHECK(datagram.size == 0, "a packet without payload completed a datagram");
            continue;
        }
        sent.push_back(packet);
        take(datagram);
    }
    // Every packet that left in a datagram came back whole, in order.
    for (size_t i = 0; i < received.size(); ++i) {
        FUZZ_CHECK(i < sent.size(), "more packets split than grouped");
        FUZZ_CHECK(received[i] == sent[i], "packet " + std::to_string(i) + " split differently");
    }
    if (!in.empty()) in.remove_prefix(1);
    CheckSplit(reinterpret_cast<const uint8_t*>(in.data()), in.size());
}

void CheckStream(const Setup& setup, const uint8_t* data, size_t size) {
    Feed feed;
    StreamInfo info;
    info.codec = setup.codec;
    info.tx_payload_type = setup.codec.payload_type;
    info.ssrc = 0x5678;
    std::unique_ptr<AudioStream> stream;
    if (AudioStream::create(info, &feed, &stream) != kOk) return;
    stream->start();
    const size_t samples = setup.codec.samples_per_frame;
    std::vector<int16_t> pcm(samples);
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = static_cast<size_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        if (length > size - at) break;
        std::vector<uint8_t> packet(data + at, data + at + length);
        at += length;
        if (feed.rtp_cb) feed.rtp_cb(feed.user, packet.data(), packet.size());
        AudioFrame frame{FrameType::kNone, pcm.data(), samples * 2, 0};
        FUZZ_CHECK(stream->port()->get_frame(&frame) == kOk, "no frame to play");
        FUZZ_CHECK(frame.size == samples * 2, "a frame of another size");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 1) return 0;
    const uint8_t* rest = data + 1;
    const size_t rest_size = size - 1;
    switch (data[0] % 3) {
        case 0:
            CheckGrouping(fuzz::AsText(rest, rest_size));
            break;
        case 1: {
            std::vector<uint8_t> packet(rest, rest + rest_size);  // exactly its bytes
            CheckParse(packet.data(), packet.size());
            break;
        }
        default:
            CheckStream(setup, rest, rest_size);
            break;
    }
    return 0;
}
