#include "client_core/common/qos/FeedbackWire.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "client_base/log/vemba_log.h"

namespace zindrok::qos {
namespace {

std::string hex(const network::buffer& b) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(two, sizeof two, "%02X ", static_cast<uint8_t>(b.data()[i]));
        out += two;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

network::buffer bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return network::buffer(s.data(), s.size());
}

// The installed protoc's reading of the bytes against our schema.
std::string protoc_decode(const std::string& type, const network::buffer& b) {
    const std::string path =
        ::testing::TempDir() + "/feedback_" + std::to_string(getpid()) + ".bin";
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    const std::string command = std::string(VEMBA_PROTOC) + " -I " + VEMBA_QOS_SOURCE_DIR +
                                " --decode=" + type + " FeedbackProto.proto < " + path;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
        pclose(pipe);
    }
    std::remove(path.c_str());
    return out;
}

TEST(FeedbackWireTest, VectorsEncodeByHandAndReadBackThroughProtoc) {
    QCRetransmitProto request;
    request.set_type(2);
    request.add_seq(5);
    request.add_seq(6);
    network::buffer out;
    ASSERT_TRUE(serialize_message(request, out));
    EXPECT_EQ(hex(out), "08 02 18 05 18 06");
    EXPECT_EQ(protoc_decode("zindrok.qos.QCRetransmitProto", out), "type: 2\nseq: 5\nseq: 6\n");

    QCFeedbackProto feedback;
    feedback.set_seq(1);
    feedback.set_acked_seq(0);
    ASSERT_TRUE(serialize_message(feedback, out));
    EXPECT_EQ(hex(out), "08 01 10 00");
    EXPECT_EQ(protoc_decode("zindrok.qos.QCFeedbackProto", out), "seq: 1\nacked_seq: 0\n");

    // Required fields missing: nothing is written.
    QCFeedbackProto incomplete;
    incomplete.set_seq(1);
    EXPECT_FALSE(serialize_message(incomplete, out));
}

TEST(FeedbackWireTest, ReadsPackedSpareFieldsAndRejectsIncompleteReports) {
    log::initialize();
    struct Case {
        const char* what;
        network::buffer payload;
        bool feedback;  // else a retransmission request
        bool parses;
    };
    const Case cases[] = {
        {"packed sequence numbers", bytes({0x08, 0x02, 0x1A, 0x02, 0x05, 0x06}), false, true},
        {"request without type", bytes({0x18, 0x05}), false, false},
        {"two-byte tag of sender report field 19",
         bytes({0x08, 0x01, 0x10, 0x00, 0x52, 0x0F, 0x08, 0x02, 0x10, 0x01, 0x18,
                0x01, 0x20, 0x01, 0x28, 0x01, 0x30, 0x00, 0x98, 0x01, 0x07}),
         true, true},
        {"receiver report without lost_count drops the whole feedback",
         bytes({0x08, 0x01, 0x10, 0x00, 0x5A, 0x0A, 0x08, 0x02, 0x10, 0x01, 0x18, 0x01, 0x20, 0x01,
                0x28, 0x01}),
         true, false},
        {"truncated varint", bytes({0x08, 0x81}), true, false},
        {"unknown field skipped", bytes({0x08, 0x01, 0x10, 0x00, 0xF8, 0x07, 0x01}), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.feedback) {
            QCFeedbackProto message;
            EXPECT_EQ(parse_message(message, c.payload), c.parses);
        } else {
            QCRetransmitProto message;
            ASSERT_EQ(parse_message(message, c.payload), c.parses);
            if (c.parses) {
                EXPECT_EQ(message.type(), 2u);
                ASSERT_EQ(message.seq_size(), 2);
                EXPECT_EQ(message.seq(0), 5u);
                EXPECT_EQ(message.seq(1), 6u);
            }
        }
    }
    // Both sent_at and ack_dly are kept as sent; the reader decides.
    QCFeedbackProto both;
    both.set_seq(3);
    both.set_acked_seq(2);
    both.set_sent_at(1000);
    both.set_ack_dly(5);
    network::buffer out;
    ASSERT_TRUE(serialize_message(both, out));
    QCFeedbackProto back;
    ASSERT_TRUE(parse_message(back, out));
    EXPECT_TRUE(back.has_sent_at() && back.has_ack_dly());
    log::uninit();
}

}  // namespace
}  // namespace zindrok::qos
