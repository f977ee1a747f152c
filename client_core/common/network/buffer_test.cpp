#include "client_core/common/network/buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace zindrok::network {
namespace {

std::string text(const buffer& b) { return b.size() ? std::string(b.data(), b.size()) : ""; }

TEST(NetBufferTest, CopiesShareBytesAndWindowsSeeWrites) {
    buffer empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.data(), nullptr);
    buffer empty_copy(empty);
    EXPECT_EQ(empty_copy.size(), 0u);

    buffer zeros(4);
    EXPECT_EQ(text(zeros), std::string(4, '\0'));

    buffer b1("0123456789", 10);
    buffer b2;
    b2 = b1;
    b1.write("ab", 2, 3);
    EXPECT_EQ(text(b2), "012ab56789");

    buffer tail = b1.subbuffer(3);
    EXPECT_EQ(tail.size(), 7u);
    EXPECT_EQ(tail.data()[0], 'a');
    EXPECT_EQ(text(b1), "012ab56789");
    EXPECT_EQ(b1.subbuffer(0).data(), b1.data());
    EXPECT_EQ(b1.subbuffer(10).size(), 0u);

    tail.write("Z", 1, 6);  // the last byte of the shared string
    EXPECT_EQ(text(b2), "012ab5678Z");
    tail.set_size(2);
    EXPECT_EQ(text(tail), "ab");
}

TEST(NetBufferTest, AllocateAndAssignSwapLeaveOtherSharersAlone) {
    buffer a("old", 3);
    buffer b = a;
    a.allocate(8);
    EXPECT_EQ(text(a), std::string(8, '\0'));
    EXPECT_EQ(text(b), "old");

    std::string s = "abc";
    buffer c = b;
    c.assign_swap(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(text(c), "abc");
    EXPECT_EQ(text(b), "old");
    c.clear();
    EXPECT_EQ(c.size(), 0u);
    EXPECT_EQ(c.data(), nullptr);
}

TEST(NetBufferTest, PiecesStandForTheirConcatenation) {
    buffers packet;
    packet.push_back(buffer("ab", 2));
    packet.push_back(buffer());
    packet.push_back(buffer("cdefg", 5));
    EXPECT_EQ(total_size(packet), 7u);
    packet.push_front(buffer("h", 1));
    EXPECT_EQ(total_size(packet), 8u);

    auto* source = new buffers(packet);
    buffers copy(*source);
    EXPECT_EQ(copy[3].data(), packet[3].data());  // shared, not copied
    delete source;
    std::string joined;
    for (const buffer& piece : copy) joined += text(piece);
    EXPECT_EQ(joined, "habcdefg");

    buffers one(buffer("x", 1));
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(total_size(one), 1u);
}

}  // namespace
}  // namespace zindrok::network
