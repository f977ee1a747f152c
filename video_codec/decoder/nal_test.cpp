#include "video_codec/decoder/nal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <vector>

using namespace vcodec;

namespace {

using Bytes = std::vector<uint8_t>;

struct Unit {
    Bytes bytes;
    int32_t time_a;
    int32_t time_b;
    bool operator==(const Unit&) const = default;
};

void PrintTo(const Unit& u, std::ostream* os) {
    *os << "{";
    for (uint8_t b : u.bytes) *os << std::hex << int{b} << " ";
    *os << std::dec << "@" << u.time_a << "," << u.time_b << "}";
}

std::vector<Unit> drain(nal_queue* q) {
    std::vector<Unit> out;
    while (nal_buffer* b = nal_queue_pop(q)) {
        out.push_back(
            {Bytes(b->unit.data, b->unit.data + b->unit.size), b->unit.time_a, b->unit.time_b});
        nal_buffer_release(&b->unit);
    }
    return out;
}

class NalQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { q_ = nal_queue_create(0); }
    void TearDown() override { nal_queue_free(q_); }
    // An empty chunk would mean "end of the pending unit": the tests skip it.
    void annexb(const Bytes& b, int32_t ta = -1, int32_t tb = -1) {
        if (b.empty()) return;
        ASSERT_EQ(nal_queue_put_annexb(q_, b.data(), static_cast<int32_t>(b.size()), ta, tb), 0);
    }
    void rtp(const Bytes& b, int32_t ta = -1, int32_t tb = -1) {
        ASSERT_EQ(nal_queue_put_rtp(q_, b.data(), static_cast<int32_t>(b.size()), ta, tb), 0);
    }
    nal_queue* q_ = nullptr;
};

TEST_F(NalQueueTest, AnnexBStartCodeSplitAcrossCallsMatchesWholeFeed) {
    const Bytes stream = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x01, 0x68, 0xCE,
                          0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x00, 0x00, 0x03, 0x01, 0x00};
    annexb(stream);
    nal_queue_end_nal(q_);
    const auto whole = drain(q_);
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole[0].bytes, (Bytes{0x67, 0x42}));
    EXPECT_EQ(whole[1].bytes, (Bytes{0x68, 0xCE}));
    // The last payload byte 0x00 is lost to the trailing-zero rule.
    EXPECT_EQ(whole[2].bytes, (Bytes{0x65, 0x88, 0x00, 0x00, 0x03, 0x01}));
    for (size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
        for (size_t cut2 = cut1; cut2 <= stream.size(); ++cut2) {
            annexb(Bytes(stream.begin(), stream.begin() + cut1));
            annexb(Bytes(stream.begin() + cut1, stream.begin() + cut2));
            annexb(Bytes(stream.begin() + cut2, stream.end()));
            nal_queue_end_nal(q_);
            EXPECT_EQ(drain(q_), whole) << "cuts " << cut1 << " " << cut2;
        }
    }
}

TEST_F(NalQueueTest, AnnexBLastUnitWaitsForTheNextStartCodeOrEnd) {
    annexb({0x00, 0x00, 0x01, 0x09, 0x10}, 7, 8);
    EXPECT_TRUE(drain(q_).empty());
    annexb({0x00, 0x00, 0x01, 0x09, 0x30});
    auto got = drain(q_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Unit{{0x09, 0x10}, 7, 8})) << "timestamps of the first bytes";
    EXPECT_EQ(nal_queue_end_nal(q_), 0);
    EXPECT_EQ(drain(q_).size(), 1u);
    // Leading bytes without a start code form a unit of their own; zeros alone none.
    annexb({0x00, 0x00, 0x00, 0x00, 0x01, 0x0C});
    annexb({0x44, 0x55, 0x00, 0x00, 0x01, 0x0A});
    nal_queue_end_nal(q_);
    got = drain(q_);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, (Bytes{0x0C, 0x44, 0x55}));
    EXPECT_EQ(got[1].bytes, (Bytes{0x0A}));
}

TEST_F(NalQueueTest, StapAIsSplitWithItsTimestamps) {
    Bytes stap = {0x18};
    for (int len : {10, 20}) {
        stap.push_back(0);
        stap.push_back(static_cast<uint8_t>(len));
        for (int i = 0; i < len; ++i) stap.push_back(static_cast<uint8_t>(0x41 + i));
    }
    rtp(stap, 100, 200);
    auto got = drain(q_);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes.size(), 10u);
    EXPECT_EQ(got[1].bytes.size(), 20u);
    EXPECT_EQ(got[1].time_a, 100);
    EXPECT_EQ(got[1].time_b, 200);
}

TEST_F(NalQueueTest, MalformedAggregatesNeverReadPastTheEnd) {
    // Exact-size heap copies so AddressSanitizer sees any over-read.
    const Bytes cases[] = {
        {0x18},
        {0x18, 0x00},
        {0x18, 0x00, 0x05},
        {0x18, 0x00, 0x00, 0x00, 0x00},  // empty units
        {0x18, 0xFF, 0xFF, 0x61, 0x62},  // size beyond the payload: cut
        {0x18, 0x00, 0x01, 0x61, 0x00},  // second size field cut in half
        {0x1C},                          // FU-A without its header
        {0x7C, 0x85},                    // start fragment without payload
        {0x7C, 0x45, 0x01},              // ends the empty start fragment
        {0x7C, 0x45, 0x02},              // end without start
    };
    for (const Bytes& c : cases) {
        auto* copy = static_cast<uint8_t*>(std::malloc(c.size()));
        std::copy(c.begin(), c.end(), copy);
        EXPECT_EQ(nal_queue_put_rtp(q_, copy, static_cast<int32_t>(c.size()), 1, 1), 0);
        std::free(copy);
    }
    auto got = drain(q_);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].bytes, (Bytes{0x61, 0x62}));
    EXPECT_EQ(got[1].bytes, (Bytes{0x61}));
    EXPECT_EQ(got[2].bytes, (Bytes{0x65, 0x01}));
}

TEST_F(NalQueueTest, FuAReassembly) {
    // Start, middle, end: header combines F|NRI of the indicator with the type.
    rtp({0x7C, 0x85, 0x01, 0x02}, 5, 6);
    rtp({0x7C, 0x05, 0x03}, 5, 6);
    EXPECT_TRUE(drain(q_).empty());
    rtp({0x7C, 0x45, 0x04}, 5, 6);
    auto got = drain(q_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Unit{{0x65, 0x01, 0x02, 0x03, 0x04}, 5, 6}));

    // A new start while another unit is incomplete discards the incomplete one.
    rtp({0x5C, 0x81, 0xAA}, 1, 1);
    rtp({0x5C, 0x81, 0xBB}, 2, 2);
    rtp({0x5C, 0x41, 0xCC}, 2, 2);
    got = drain(q_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, (Bytes{0x41, 0xBB, 0xCC}));

    // A fragment with other timestamps drops the partial unit.
    rtp({0x5C, 0x81, 0xAA}, 1, 1);
    rtp({0x5C, 0x41, 0xCC}, 3, 3);
    EXPECT_TRUE(drain(q_).empty());
}

TEST(NalBufferTest, GrowthRule) {
    nal_queue* q = nal_queue_create(0);
    Bytes big(5000, 0x11);
    ASSERT_EQ(nal_buffer_append(q, q->current, big.data(), 5000, -1, -1), 0);
    EXPECT_EQ(q->current->capacity, 8192);
    EXPECT_EQ(q->buffer_size, 8192);
    EXPECT_EQ(q->current->unit.size, 5000);
    nal_queue_free(q);
}

TEST(NalRingTest, GrowsAndPushesFront) {
    nal_ring r;
    ASSERT_TRUE(nal_ring_init(&r));
    std::vector<orvh_nal_unit> units(200);
    for (auto& u : units) ASSERT_TRUE(nal_ring_push(&r, &u));
    EXPECT_EQ(nal_ring_pop(&r), &units[0]);
    ASSERT_TRUE(nal_ring_push_front(&r, &units[0]));
    for (auto& u : units) ASSERT_EQ(nal_ring_pop(&r), &u);
    EXPECT_EQ(nal_ring_pop(&r), nullptr);
    ASSERT_TRUE(nal_ring_push(&r, &units[5]));
    static int released;
    released = 0;
    nal_ring_clear(&r, [](orvh_nal_unit*) { ++released; });
    EXPECT_EQ(released, 1);
}

}  // namespace
