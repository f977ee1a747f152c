// The quality-control wire: the 6-byte packet header, XOR FEC packets and the
// feedback messages. Properties:
//   - a header read from any 6 bytes writes back the same 6 bytes;
//   - media packets made from the input and protected by one FEC packet: with
//     any one of them lost, the FEC packet recovers exactly its header and
//     payload; FEC packets of the peer's own making (the rest of the input)
//     never make the cache deliver a packet it already holds;
//   - a feedback or retransmission message that parses encodes to bytes that
//     parse to the same bytes again.
//
// Input: the first byte picks the part (mod 3); the rest is its input.
//   0: header bytes.
//   1: a loss byte (which packet is lost), then packets of one length byte
//      and that many payload bytes, up to a 0xFF byte; then raw FEC payloads
//      separated by 0xFF bytes.
//   2: the message type byte (even: feedback, odd: retransmission), then the
//      payload.
#include <memory>
#include <string>
#include <vector>

#include "client_core/common/qos/FECDecoderCache.h"
#include "client_core/common/qos/FECPktEncoder.h"
#include "client_core/common/qos/FeedbackWire.h"
#include "client_core/common/qos/MediaStream.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace zindrok::qos;
using zindrok::network::buffer;

constexpr int32_t kMediaType = QC_STREAM_VIDEO;
constexpr int32_t kFecType = QC_STREAM_VIDEO_FEC;

std::string Bytes(const buffer& b) {
    return b.size() == 0 ? std::string() : std::string(b.data(), b.size());
}

void CheckHeader(std::string_view in) {
    if (in.size() < QCHeader::kSize) return;
    QCHeader header;
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
    FUZZ_CHECK(header.read(bytes, in.size()) == QC_OK, "6 bytes did not read");
    uint8_t out[QCHeader::kSize];
    FUZZ_CHECK(header.write(out, sizeof out) == QC_OK, "a read header does not write");
    FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(out), sizeof out) ==
                   in.substr(0, QCHeader::kSize),
               "the header writes back other bytes");
}

// A received packet as the receiving stream makes it: header and payload
// buffers, the 16-bit numbers taken as they are.
MediaPacket::ptr Received(const buffer& header, const buffer& payload) {
    return MediaPacket::parse(payload, header, {}, {}, 0);
}

void CheckFec(std::string_view in) {
    if (in.empty()) return;
    const size_t lost_pick = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    std::vector<MediaPacket::ptr> sent;
    uint64_t seq = 100;
    while (!in.empty() && static_cast<uint8_t>(in[0]) != 0xFF && sent.size() < 24) {
        const size_t length = std::min<size_t>(static_cast<uint8_t>(in[0]), in.size() - 1);
        auto packet = MediaPacket::create(kMediaType, in.data() + 1, length, seq, seq * 90, 0);
        ++seq;
        in.remove_prefix(1 + length);
        if (packet) sent.push_back(packet);
    }
    if (!in.empty()) in.remove_prefix(1);

    FECDecoderCache cache;
    std::vector<DecodedRawData> recovered;
    cache.set_on_decoded([&](const DecodedRawData& decoded) { recovered.push_back(decoded); });
    if (!sent.empty()) {
        FECPktEncoder encoder(kFecType);
        encoder.reset();
        for (const auto& packet : sent) encoder.add(packet);
        MediaPacket::ptr fec = encoder.finish();
        FUZZ_CHECK(fec != nullptr, "no FEC packet for a group");
        const size_t lost = lost_pick % sent.size();
        for (size_t i = 0; i < sent.size(); ++i) {
            if (i == lost) continue;
            cache.add_media(Received(sent[i]->m_header, sent[i]->m_payload));
        }
        cache.add_fec(Received(fec->m_header, fec->m_payload));
        FUZZ_CHECK(recovered.size() == 1, "the lost packet was not recovered");
        FUZZ_CHECK(Bytes(recovered[0].first) == Bytes(sent[lost]->m_header),
                   "recovered header differs");
        FUZZ_CHECK(Bytes(recovered[0].second) == Bytes(sent[lost]->m_payload),
                   "recovered payload differs");
        cache.add_media(Received(recovered[0].first, recovered[0].second));
    }
    // The peer's own FEC packets. What comes back goes into the cache, as the
    // receiving stream hands it on.
    bool checking = false;
    cache.set_on_decoded([&](const DecodedRawData& decoded) {
        auto packet = Received(decoded.first, decoded.second);
        FUZZ_CHECK(packet != nullptr, "a recovered packet without a header");
        FUZZ_CHECK(!checking || !cache.has_packet(packet->m_seq), "a held packet delivered again");
        cache.add_media(packet);
    });
    checking = true;
    for (std::string_view piece : fuzz::SplitPieces(in)) {
        buffer payload(piece.data(), piece.size());
        auto fec = MediaPacket::create_from_buffer(kFecType, payload, seq++, 0, 0);
        if (fec) cache.add_fec(Received(fec->m_header, fec->m_payload));
    }
    cache.set_on_decoded({});
}

template <typename Message>
void CheckMessage(std::string_view in) {
    Message message;
    if (!parse_message(message, buffer(in.data(), in.size()))) return;
    buffer encoded;
    FUZZ_CHECK(serialize_message(message, encoded), "a parsed message does not encode");
    Message again;
    FUZZ_CHECK(parse_message(again, encoded), "an encoded message does not parse");
    buffer encoded_again;
    FUZZ_CHECK(serialize_message(again, encoded_again) && Bytes(encoded_again) == Bytes(encoded),
               "the encoding parses to another message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view in = fuzz::AsText(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            CheckHeader(in);
            break;
        case 1:
            CheckFec(in);
            break;
        default:
            if (in.empty()) break;
            if (in[0] % 2 == 0) {
                CheckMessage<QCFeedbackProto>(in.substr(1));
            } else {
                CheckMessage<QCRetransmitProto>(in.substr(1));
            }
            break;
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    return 0;
}
