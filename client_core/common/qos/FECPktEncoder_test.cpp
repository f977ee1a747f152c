#include "client_core/common/qos/FECPktEncoder.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/qos/FECDecoderCache.h"
#include "client_core/common/qos/FECEncoder.h"

namespace zindrok::qos {
namespace {

std::vector<uint8_t> bytes_of(const network::buffer& b) {
    auto* p = reinterpret_cast<const uint8_t*>(b.data());
    return std::vector<uint8_t>(p, p + b.size());
}

MediaPacket::ptr video_packet(uint64_t seq, size_t length, uint64_t timestamp = 1000) {
    std::string payload(length, '\0');
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(seq * 31 + i * 7 + 1);
    return MediaPacket::create(QC_STREAM_VIDEO, payload.data(), payload.size(), seq, timestamp, 0);
}

bool warned(const std::string& part) {
    for (const auto& [level, text] : log::memoryEntries())
        if (text.find(part) != std::string::npos) return true;
    return false;
}

TEST(FECSeqListTest, WritesTheListByHand) {
    struct Case {
        std::vector<uint64_t> seqs;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {{100, 103, 106}, {4, 100, 3, 3}},
        {{300}, {3, 0xAC, 0x02}},
        {{0, 128}, {4, 0x00, 0x80, 0x01}},
        {{}, {0}},
    };
    for (const Case& c : cases) {
        FECSeqList list;
        for (uint64_t s : c.seqs) ASSERT_TRUE(list.add(s));
        uint8_t out[32] = {};
        ASSERT_TRUE(list.write(out, sizeof out));
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes);
        if (c.seqs.empty()) continue;
        FECSeqList back;
        ASSERT_TRUE(back.read(out, c.bytes.size()));
        EXPECT_EQ(back.seqs(), c.seqs);
        uint64_t s;
        std::vector<uint64_t> handed;
        while (back.next(s)) handed.push_back(s);
        EXPECT_EQ(handed, c.seqs);
    }
}

TEST(FECSeqListTest, AddRefusesRepeatsAndOverlongLists) {
    FECSeqList list;
    ASSERT_TRUE(list.add(1));
    EXPECT_FALSE(list.add(1));
    EXPECT_FALSE(list.add(0));
    const uint64_t step = uint64_t{1} << 62;  // a 9-byte difference
    EXPECT_TRUE(list.add(1 + step));
    EXPECT_TRUE(list.add(1 + 2 * step));
    EXPECT_TRUE(list.add(1 + 3 * step));  // 2 + 27 = 29 bytes
    EXPECT_FALSE(list.add(2 + 3 * step + step));
    EXPECT_TRUE(list.add(2 + 3 * step));  // 30
    EXPECT_EQ(list.length(), 30u);
    uint8_t out[32];
    EXPECT_FALSE(list.write(out, 29));
}

TEST(FECSeqListTest, ReadRejectsMalformedLists) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
        std::vector<uint64_t> seqs;
    };
    const Case cases[] = {
        {"length byte 1 is an empty list", {1, 0xFF}, true, {}},
        {"unterminated varint", {4, 100, 3, 0x83}, false, {}},
        {"length byte 0", {0, 5}, false, {}},
        {"length beyond the data", {5, 1, 1, 1}, false, {}},
        {"no data", {}, false, {}},
        {"varint runs past the list end", {3, 100, 0x83, 0x01}, false, {}},
        {"a zero difference", {3, 100, 0}, false, {}},
        {"longer than 32 bytes",
         {33, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
          1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         false,
         {}},
        {"eleven-byte varint",
         {12, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         false,
         {}},
        {"a sum past 64 bits",
         {13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x00},
         false,
         {}},
        {"the largest number",
         {11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         true,
         {~uint64_t{0}}},
        {"zero first", {3, 0, 1}, true, {0, 1}},
    };
    for (const Case& c : cases) {
        FECSeqList list;
        list.add(7);  // read empties whatever was there
        EXPECT_EQ(list.read(c.bytes.data(), c.bytes.size()), c.ok) << c.what;
        EXPECT_EQ(list.seqs(), c.seqs) << c.what;
    }
}

TEST(FECVarintTest, SizesAndRoundTripsAtEveryBoundary) {
    for (unsigned bits = 0; bits <= 64; ++bits) {
        const uint64_t value = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
        const size_t expected = bits == 0 ? 1 : (bits + 6) / 7;
        EXPECT_EQ(varint64_size(value), expected) << bits;
        uint8_t out[10];
        EXPECT_EQ(encode_varint64(value, out, expected - 1), 0u) << bits;
        ASSERT_EQ(encode_varint64(value, out, sizeof out), expected) << bits;
        uint64_t back = 0;
        EXPECT_EQ(decode_varint64(back, out, expected), expected) << bits;
        EXPECT_EQ(back, value) << bits;
        EXPECT_EQ(decode_varint64(back, out, expected - 1), 0u) << bits;
    }
}

TEST(FECXorTest, WordsAndTailsMatchBytewiseXor) {
    std::mt19937 rng(7);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t n = 0; n < 40; ++n) {
            std::vector<uint8_t> a(n + 16), b(n + 16);
            for (auto& x : a) x = static_cast<uint8_t>(rng());
            for (auto& x : b) x = static_cast<uint8_t>(rng());
            std::vector<uint8_t> expected = a;
            for (size_t i = 0; i < n; ++i) expected[offset + i] ^= b[i + 3];
            xor_bytes(a.data() + offset, b.data() + 3, n);
            EXPECT_EQ(a, expected) << offset << "/" << n;
        }
    }
}

TEST(FECPktEncoderTest, BuildsTheGroupsParityAndRecoversEachPacket) {
    const std::vector<size_t> lengths = {10, 20, 15};
    std::vector<MediaPacket::ptr> packets;
    for (size_t i = 0; i < lengths.size(); ++i)
        packets.push_back(video_packet(100 + i, lengths[i], 5000 + i));

    FECPktEncoder encoder(QC_STREAM_VIDEO_FEC);
    encoder.reset();
    for (const auto& p : packets) ASSERT_EQ(encoder.add(p), QC_OK);
    MediaPacket::ptr fec = encoder.finish();
    ASSERT_TRUE(fec);
    EXPECT_EQ(fec->m_type, QC_STREAM_VIDEO_FEC);
    EXPECT_EQ(fec->m_seq, 1u);
    EXPECT_EQ(fec->m_timestamp, 5010u);
    EXPECT_EQ(fec->m_payload.size(), 20u + 4 + 6);
    EXPECT_EQ(bytes_of(fec->m_payload).front(), 4);
    EXPECT_FALSE(encoder.finish());  // the group was used up

    for (size_t lost = 0; lost < packets.size(); ++lost) {
        FECDecoderCache cache;
        for (size_t i = 0; i < packets.size(); ++i)
            if (i != lost) cache.add_media(packets[i]);
        std::vector<DecodedRawData> out;
        ASSERT_EQ(FECPktEncoder::decode(fec, cache, out), QC_OK) << lost;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(bytes_of(out[0].first), bytes_of(packets[lost]->m_header)) << lost;
        EXPECT_EQ(bytes_of(out[0].second), bytes_of(packets[lost]->m_payload)) << lost;
    }

    FECDecoderCache complete;
    for (const auto& p : packets) complete.add_media(p);
    std::vector<DecodedRawData> out;
    EXPECT_EQ(FECPktEncoder::decode(fec, complete, out), QC_ERROR);  // nothing missing
    FECDecoderCache two_missing;
    two_missing.add_media(packets[0]);
    EXPECT_EQ(FECPktEncoder::decode(fec, two_missing, out), QC_ERROR);
    EXPECT_TRUE(out.empty());
}

TEST(FECEncoderTest, InterleavesKGroups) {
    FECEncoder encoder(QC_STREAM_VIDEO_FEC);
    std::deque<MediaPacket::ptr> pending;
    std::vector<MediaPacket::ptr> out;
    pending.push_back(video_packet(1, 10, 40));
    ASSERT_EQ(encoder.encode(pending, out, 1), QC_OK);
    const uint64_t n = encoder.fec_seq();

    out.clear();
    for (uint64_t s = 1; s <= 5; ++s) pending.push_back(video_packet(s, 10 + s, 100 * s));
    ASSERT_EQ(encoder.encode(pending, out, 2), QC_OK);
    EXPECT_TRUE(pending.empty());
    ASSERT_EQ(out.size(), 2u);
    const std::vector<std::vector<uint64_t>> groups = {{1, 3, 5}, {2, 4}};
    const uint64_t first_ts[] = {100, 200};
    for (size_t g = 0; g < 2; ++g) {
        FECSeqList list;
        ASSERT_TRUE(list.read(reinterpret_cast<const uint8_t*>(out[g]->m_payload.data()),
                              out[g]->m_payload.size()));
        EXPECT_EQ(list.seqs(), groups[g]);
        EXPECT_EQ(out[g]->m_seq, n + 1 + g);
        EXPECT_EQ(out[g]->m_timestamp, first_ts[g] + 10);
    }
}

// A sender we did not expect: parity shorter than what it claims to cover.
MediaPacket::ptr forged_fec(const std::vector<uint64_t>& seqs, const uint8_t header[6],
                            size_t parity_length) {
    FECSeqList list;
    for (uint64_t s : seqs) list.add(s);
    std::string payload(list.length() + 6 + parity_length, '\0');
    list.write(reinterpret_cast<uint8_t*>(payload.data()), list.length());
    std::copy(header, header + 6, payload.begin() + list.length());
    return MediaPacket::create(QC_STREAM_VIDEO_FEC, payload.data(), payload.size(), 1, 0, 0);
}

// Empty packets have empty parity: a lost one comes back all the same.
TEST(FECPktEncoderTest, RecoversAnEmptyPacketOfAGroupOfEmptyPackets) {
    FECPktEncoder encoder(QC_STREAM_VIDEO_FEC);
    encoder.reset();
    std::vector<MediaPacket::ptr> packets;
    for (uint64_t seq = 20; seq < 23; ++seq) {
        packets.push_back(MediaPacket::create(QC_STREAM_VIDEO, "", 0, seq, 1000, 0));
        ASSERT_EQ(encoder.add(packets.back()), QC_OK);
    }
    MediaPacket::ptr fec = encoder.finish();
    ASSERT_NE(fec, nullptr);
    FECDecoderCache cache;
    cache.add_media(packets[0]);
    cache.add_media(packets[2]);
    std::vector<DecodedRawData> out;
    ASSERT_EQ(FECPktEncoder::decode(fec, cache, out), QC_OK);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::string(out[0].first.data(), 6), std::string(packets[1]->m_header.data(), 6));
    EXPECT_EQ(out[0].second.size(), 0u);
}

TEST(FECPktEncoderTest, RejectsParityShorterThanWhatItCovers) {
    log::initialize();
    auto present = video_packet(10, 50);
    FECDecoderCache cache;
    cache.add_media(present);
    std::vector<DecodedRawData> out;

    // Lists a packet of 50 bytes with only 20 parity bytes.
    const uint8_t zero[6] = {};
    EXPECT_EQ(FECPktEncoder::decode(forged_fec({10, 11}, zero, 20), cache, out),
              QC_ERR_PACKET_REJECTED);
    EXPECT_TRUE(warned("exceeds its 20 parity bytes"));

    // Recovers a header that claims 100 bytes out of 60 parity bytes.
    uint8_t header[6];
    QCHeader claim{QC_STREAM_VIDEO, 100, 0, 11};
    ASSERT_EQ(claim.write(header, 6), QC_OK);
    xor_bytes(header, reinterpret_cast<const uint8_t*>(present->m_header.data()), 6);
    EXPECT_EQ(FECPktEncoder::decode(forged_fec({10, 11}, header, 60), cache, out),
              QC_ERR_PACKET_REJECTED);
    EXPECT_TRUE(warned("recovered length 100 exceeds its 60 parity bytes"));
    EXPECT_TRUE(out.empty());

    // No parity at all, for a packet of 50 bytes.
    EXPECT_EQ(FECPktEncoder::decode(forged_fec({10, 11}, zero, 0), cache, out),
              QC_ERR_PACKET_REJECTED);
    EXPECT_TRUE(warned("exceeds its 0 parity bytes"));

    // Recovers a packet numbered 10 (held already) for the missing 11: it
    // would be delivered as a second packet 10.
    QCHeader other{QC_STREAM_VIDEO, 50, 0, 10};
    ASSERT_EQ(other.write(header, 6), QC_OK);
    xor_bytes(header, reinterpret_cast<const uint8_t*>(present->m_header.data()), 6);
    EXPECT_EQ(FECPktEncoder::decode(forged_fec({10, 11}, header, 60), cache, out),
              QC_ERR_PACKET_REJECTED);
    EXPECT_TRUE(warned("it recovers number 10 for the missing 11"));
    EXPECT_TRUE(out.empty());
    log::uninit();
}

TEST(FECPktEncoderTest, MutatedFecPayloadsStayInsideTheirBuffers) {
    std::mt19937 rng(2026);
    std::vector<MediaPacket::ptr> packets;
    for (uint64_t s = 0; s < 6; ++s) packets.push_back(video_packet(200 + s, 1 + rng() % 60));
    FECPktEncoder encoder(QC_STREAM_VIDEO_FEC);
    encoder.reset();
    for (const auto& p : packets) encoder.add(p);
    auto fec = encoder.finish();
    ASSERT_TRUE(fec);
    const std::vector<uint8_t> original = bytes_of(fec->m_payload);

    FECDecoderCache cache;
    for (size_t i = 1; i < packets.size(); ++i) cache.add_media(packets[i]);
    int recovered = 0;
    for (int round = 0; round < 5000; ++round) {
        std::vector<uint8_t> bytes = original;
        switch (rng() % 3) {
            case 0:  // flip bytes
                for (int i = 0, n = 1 + rng() % 4; i < n; ++i) bytes[rng() % bytes.size()] ^= rng();
                break;
            case 1:  // cut
                bytes.resize(rng() % bytes.size());
                break;
            default:  // mangle the list
                bytes[0] = static_cast<uint8_t>(rng() % 40);
                if (bytes.size() > 1) bytes[1 + rng() % 4] = static_cast<uint8_t>(rng());
                break;
        }
        auto mutated =
            MediaPacket::create(QC_STREAM_VIDEO_FEC, bytes.data(), bytes.size(), 1, 0, 0);
        ASSERT_TRUE(mutated);
        std::vector<DecodedRawData> out;
        if (FECPktEncoder::decode(mutated, cache, out) != QC_OK) continue;
        ++recovered;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].first.size(), 6u);
        EXPECT_LE(out[0].second.size(), bytes.size());
    }
    EXPECT_GT(recovered, 0);  // flips in the parity still decode
}

}  // namespace
}  // namespace zindrok::qos
