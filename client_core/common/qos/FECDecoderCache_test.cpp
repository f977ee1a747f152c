#include "client_core/common/qos/FECDecoderCache.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "client_core/common/qos/FECEncoder.h"

namespace zindrok::qos {
namespace {

std::vector<uint8_t> bytes_of(const network::buffer& b) {
    auto* p = reinterpret_cast<const uint8_t*>(b.data());
    return std::vector<uint8_t>(p, p + b.size());
}

MediaPacket::ptr video_packet(uint64_t seq, size_t length = 0) {
    if (length == 0) length = 8 + seq % 13;
    std::string payload(length, '\0');
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(seq * 17 + i);
    return MediaPacket::create(QC_STREAM_VIDEO, payload.data(), payload.size(), seq, seq * 3, 0);
}

MediaPacket::ptr fec_for(const std::vector<uint64_t>& seqs) {
    FECPktEncoder encoder(QC_STREAM_VIDEO_FEC);
    encoder.reset();
    for (uint64_t s : seqs) encoder.add(video_packet(s));
    return encoder.finish();
}

// The cache and what it recovered, by sequence number.
struct Receiver {
    Receiver() {
        cache.set_on_decoded([this](const DecodedRawData& d) {
            int32_t type;
            uint32_t length;
            uint64_t seq, ts;
            ASSERT_EQ(parse_qc_header(reinterpret_cast<const uint8_t*>(d.first.data()),
                                      d.first.size(), type, length, seq, ts),
                      QC_OK);
            recovered.push_back(seq);
            EXPECT_EQ(bytes_of(d.second), bytes_of(video_packet(seq)->m_payload));
            EXPECT_EQ(bytes_of(d.first), bytes_of(video_packet(seq)->m_header));
        });
    }
    FECDecoderCache cache;
    std::vector<uint64_t> recovered;
};

TEST(FECDecoderCacheTest, WindowSlidesWithTheNewestPacket) {
    FECDecoderCache first;
    first.add_media(video_packet(1000));
    EXPECT_EQ(first.window_base(), 745u);
    first.add_media(video_packet(744));
    EXPECT_FALSE(first.has_packet(744));
    EXPECT_FALSE(first.lookup(744));
    EXPECT_TRUE(first.has_packet(1000));
    first.add_media(video_packet(745));
    EXPECT_TRUE(first.has_packet(745));

    FECDecoderCache second;
    second.add_media(video_packet(10));
    second.add_media(video_packet(60));
    second.add_media(video_packet(300));
    EXPECT_EQ(second.window_base(), 45u);
    EXPECT_FALSE(second.has_packet(10));
    EXPECT_TRUE(second.has_packet(60));
    second.add_media(video_packet(1000));
    EXPECT_EQ(second.window_base(), 745u);
    for (uint64_t s : {60, 300}) EXPECT_FALSE(second.lookup(s)) << s;
    EXPECT_TRUE(second.has_packet(1000));
}

TEST(FECDecoderCacheTest, KeepsTheFirstOfDuplicates) {
    FECDecoderCache cache;
    auto first = video_packet(5, 10);
    cache.add_media(first);
    cache.add_media(video_packet(5, 20));
    EXPECT_EQ(cache.packet(5), first);
}

TEST(FECDecoderCacheTest, RecoversWhenExactlyOnePacketIsMissing) {
    struct Case {
        const char* what;
        std::vector<uint64_t> before_fec;  // media packets that arrive before the FEC packet
        std::vector<uint64_t> after_fec;
        bool kept;  // add_fec keeps a session: it decoded at once or waits
        std::vector<uint64_t> recovered;
    };
    // FEC over 100..104; 102 is never received unless listed.
    const Case cases[] = {
        {"FEC after the group", {100, 101, 103, 104}, {}, true, {102}},
        {"FEC before 103 and 104", {100, 101}, {103, 104}, true, {102}},
        {"FEC first", {}, {100, 101, 103, 104}, true, {102}},
        {"all received", {100, 101, 102, 103, 104}, {}, false, {}},
        {"two lost", {100, 101, 104}, {}, true, {}},
        {"two lost, the lost one arrives late", {100, 101, 104}, {103}, true, {102}},
    };
    for (const Case& c : cases) {
        Receiver r;
        for (uint64_t s : c.before_fec) r.cache.add_media(video_packet(s));
        auto session = r.cache.add_fec(fec_for({100, 101, 102, 103, 104}));
        EXPECT_EQ(static_cast<bool>(session), c.kept) << c.what;
        std::weak_ptr<FECDecSession> weak = session;
        session.reset();
        for (uint64_t s : c.after_fec) r.cache.add_media(video_packet(s));
        EXPECT_EQ(r.recovered, c.recovered) << c.what;
        // A session that decoded leaves every list; one still waiting stays.
        EXPECT_EQ(weak.expired(), c.recovered.size() == 1 || !c.kept) << c.what;
    }
}

TEST(FECDecoderCacheTest, RecoveredPacketDeliveredBackWakesAnotherGroup) {
    // Group A (10, 11, 12) lost 11 and 12; group B (12, 13) lost 12. B
    // recovers 12 at once; delivered back into the cache, 12 leaves A with
    // only 11 missing, which is recovered in turn.
    FECDecoderCache cache;
    std::vector<uint64_t> recovered;
    cache.set_on_decoded([&](const DecodedRawData& d) {
        int32_t type;
        uint32_t length;
        uint64_t seq, ts;
        parse_qc_header(reinterpret_cast<const uint8_t*>(d.first.data()), 6, type, length, seq, ts);
        recovered.push_back(seq);
        EXPECT_EQ(bytes_of(d.second), bytes_of(video_packet(seq)->m_payload));
        cache.add_media(MediaPacket::parse(d.second, d.first, {}, {}, 0));
    });
    cache.add_media(video_packet(10));
    cache.add_media(video_packet(13));
    EXPECT_TRUE(cache.add_fec(fec_for({10, 11, 12})));  // waits for 11 and 12
    EXPECT_TRUE(recovered.empty());
    cache.add_fec(fec_for({12, 13}));
    EXPECT_EQ(recovered, (std::vector<uint64_t>{12, 11}));
    EXPECT_TRUE(cache.has_packet(11));
    EXPECT_TRUE(cache.lookup(11)->m_sessions.empty());
}

TEST(FECDecoderCacheTest, SessionsGiveUpWhenTheirPacketLeavesTheWindow) {
    Receiver r;
    r.cache.add_media(video_packet(100));
    std::weak_ptr<FECDecSession> weak = r.cache.add_fec(fec_for({100, 101, 102}));
    ASSERT_FALSE(weak.expired());
    r.cache.add_media(video_packet(101 + 256));  // 101 leaves the window
    EXPECT_TRUE(weak.expired());
    auto info = r.cache.lookup(102);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->m_sessions.empty());
    r.cache.add_media(video_packet(102));
    EXPECT_TRUE(r.recovered.empty());

    // An FEC packet protecting a number already behind the window is dropped.
    EXPECT_FALSE(r.cache.add_fec(fec_for({50, 400})));
    EXPECT_TRUE(r.cache.lookup(400) == nullptr || r.cache.lookup(400)->m_sessions.empty());
}

TEST(FECDecoderCacheTest, FarFutureNumbersInAnFecListAreRejectedWithoutSlidingTheWindow) {
    struct Case {
        const char* what;
        std::vector<uint64_t> media;  // received before the FEC packet
        std::vector<uint64_t> listed;
        bool kept;
        uint64_t base_after;
    };
    const uint64_t huge = uint64_t{1} << 62;
    const Case cases[] = {
        {"no media yet: up to 256 beyond the window's top", {}, {510, 511}, true, 256},
        {"no media yet: 512 is too far", {}, {510, 512}, false, 255},
        {"forged number near 2^62", {}, {1, huge}, false, 0},
        {"the largest number", {5}, {5, UINT64_MAX}, false, 0},
        {"256 beyond the newest media packet", {1000}, {1000, 1256}, true, 1001},
        {"257 beyond it", {1000}, {1000, 1257}, false, 745},
    };
    for (const Case& c : cases) {
        Receiver r;
        for (uint64_t s : c.media) r.cache.add_media(video_packet(s));
        FECPktEncoder encoder(QC_STREAM_VIDEO_FEC);
        encoder.reset();
        for (uint64_t s : c.listed) ASSERT_EQ(encoder.add(video_packet(s)), QC_OK) << c.what;
        EXPECT_EQ(static_cast<bool>(r.cache.add_fec(encoder.finish())), c.kept) << c.what;
        EXPECT_EQ(r.cache.window_base(), c.base_after) << c.what;
        // Real packets after a rejected list are still kept.
        if (!c.kept && !c.media.empty()) {
            r.cache.add_media(video_packet(c.media.back() + 1));
            EXPECT_TRUE(r.cache.has_packet(c.media.back() + 1)) << c.what;
        }
    }
}

TEST(FECDecoderCacheTest, UnreadableFecPacketsAreDropped) {
    Receiver r;
    const std::vector<std::string> payloads = {std::string(), std::string("\x00", 1),
                                               std::string("\x01\x00\x00", 3),
                                               std::string("\x04\x64\x03\x83", 4)};
    for (const std::string& p : payloads) {
        auto fec = MediaPacket::create(QC_STREAM_VIDEO_FEC, p.data(), p.size(), 1, 0, 0);
        EXPECT_FALSE(r.cache.add_fec(fec));
    }
    EXPECT_FALSE(r.cache.add_fec(nullptr));
    r.cache.add_media(nullptr);
}

TEST(FECDecoderCacheTest, DestroyingTheCacheDeliversNothing) {
    std::vector<uint64_t> recovered;
    std::weak_ptr<FECDecSession> weak;
    {
        FECDecoderCache cache;
        cache.set_on_decoded([&](const DecodedRawData&) { recovered.push_back(0); });
        for (uint64_t base = 0; base < 250; base += 10) {
            auto s = cache.add_fec(fec_for({base + 1, base + 3, base + 250}));
            if (!weak.lock()) weak = s;
        }
        ASSERT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(recovered.empty());
}

}  // namespace
}  // namespace zindrok::qos
