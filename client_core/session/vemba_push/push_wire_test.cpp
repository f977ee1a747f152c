#include "client_core/session/vemba_push/push_wire.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client_core/common/network/packet_tcp_connection.h"
#include "client_core/common/network/test_support.h"
#include "client_core/session/vemba_push/cpp/MirvoMaster.pb.h"
#include "client_core/session/vemba_push/cpp/VembaPushNotification.pb.h"

namespace vemba {
namespace {

namespace network = zindrok::network;
using Notification = com::vemba::message::VembaPushNotificationRequest;
using Ack = com::vemba::message::VembaPushNotificationResponse;

std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

network::buffer bufferOf(const std::string& s) { return network::buffer(s.data(), s.size()); }
std::string str(const network::buffer& b) { return std::string(b.data(), b.size()); }

// Hand-made protocol-buffer fields, so that the cases do not depend on either codec.
std::string varint(uint64_t v) {
    std::string out;
    do {
        uint8_t byte = v & 0x7f;
        v >>= 7;
        if (v) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (v);
    return out;
}
std::string fieldVarint(int number, uint64_t v) { return varint(number << 3 | 0) + varint(v); }
std::string fieldBytes(int number, const std::string& s) {
    return varint(number << 3 | 2) + varint(s.size()) + s;
}

std::string addressType(int type = 0) { return fieldVarint(1, type); }
std::string party(const std::string& user, bool withAddress = true) {
    return (withAddress ? fieldBytes(1, addressType()) : "") + fieldBytes(2, user);
}

struct NotificationParts {
    std::string id = fieldBytes(1, "n1");
    std::string type = fieldBytes(2, fieldVarint(1, 0));
    std::string text = fieldBytes(3, "");
    std::string values;
    std::string from = fieldBytes(7, party("bob"));
    std::string to = fieldBytes(8, party(""));
    std::string properties;
    std::string extra;
    std::string bytes() const { return id + type + text + values + from + to + properties + extra; }
};

Notification parsedOrEmpty(const std::string& bytes, bool* ok) {
    Notification n;
    *ok = parse_push_message(n, bufferOf(bytes));
    return n;
}

// The stand-in codec's work folder: one per process, so that tests running
// side by side do not compile into the same place.
std::string codecWorkdir() {
    return std::string(VEMBA_PUSH_CODEC_WORKDIR) + "-" + std::to_string(getpid());
}

// The stand-in's codec: one run decodes every body of `cases`.
std::vector<boost::property_tree::ptree> pythonDecode(
    const std::vector<std::pair<int, std::string>>& cases) {
    const std::string input = codecWorkdir() + ".in.json";
    {
        std::ofstream f(input);
        f << "[";
        for (std::size_t i = 0; i < cases.size(); ++i) {
            f << (i ? "," : "") << "[" << cases[i].first << ",\"" << hex(cases[i].second) << "\"]";
        }
        f << "]";
    }
    const std::string command = std::string(VEMBA_PYTHON3) + " " + VEMBA_PUSH_CODEC + " " +
                                codecWorkdir() + " decode < " + input;
    std::vector<boost::property_tree::ptree> results;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) return results;
    char line[65536];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(in, tree);
        results.push_back(tree);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    std::filesystem::remove_all(codecWorkdir());
    std::filesystem::remove(input);
    return results;
}

boost::property_tree::ptree pythonSamples() {
    const std::string command =
        std::string(VEMBA_PYTHON3) + " " + VEMBA_PUSH_CODEC + " " + codecWorkdir() + " encode";
    boost::property_tree::ptree tree;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) return tree;
    std::string text;
    char chunk[4096];
    while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    std::filesystem::remove_all(codecWorkdir());
    std::istringstream in(text);
    boost::property_tree::read_json(in, tree);
    return tree;
}

ClientMessageRequest presence(const std::string& connector, const std::string& user) {
    ClientMessageRequest p;
    p.set_kind(PRESENCE);
    p.set_version(2004000);
    p.set_request_id(0);
    p.set_connector_id(connector);
    p.set_client_version("1.0.0");
    p.set_username(user);
    return p;
}

Ack ack(const std::string& ackId, const std::string& notificationId) {
    Ack a;
    a.set_ack_id(ackId);
    a.set_notification_id(notificationId);
    a.set_result(Ack::RESULT_0);
    return a;
}

class PushWireTest : public network::testing::NetworkTest {};

// Both packets as they leave through a packet connection in network byte order.
TEST_F(PushWireTest, PresenceAndAcknowledgementLeaveByteExact) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    std::shared_ptr<network::packet_tcp_connection> connection;
    network::testing::run_on_poll(service_, [&] {
        connection = network::packet_tcp_connection::create(service_, true);
        connection->async_connect(
            INADDR_LOOPBACK, ntohs(addr.sin_port), [](bool) {}, 20000);
        connection->async_send(encode_push_body(PRESENCE_REQUEST, presence("x", "u")), {});
        connection->async_send(encode_push_body(PUSH_ACK, ack("0", "n1")), {});
    });
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string received;
    char chunk[64];
    while (received.size() < 42) {
        ssize_t n = read(peer, chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        received.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(hex(received.substr(0, 27)),
              "00000017"
              "0000"
              "0801"
              "10a0a87a"
              "1800"
              "220178"
              "2a05312e302e30"
              "320175");
    EXPECT_EQ(hex(received.substr(27)),
              "0000000b"
              "0003"
              "0a0130"
              "12026e31"
              "1800");
    network::testing::run_on_poll(service_, [&] { connection->close(); });
    close(peer);
    close(listener);
}

TEST(PushWire, EmptyRequiredStringsAreStillWritten) {
    const std::string body = str(encode_push_body(PRESENCE_REQUEST, presence("", "")));
    EXPECT_EQ(hex(body),
              "0000"
              "0801"
              "10a0a87a"
              "1800"
              "2200"
              "2a05312e302e30"
              "3200");
    EXPECT_EQ(hex(str(encode_push_body(PUSH_ACK, ack("7", "")))),
              "0003"
              "0a0137"
              "1200"
              "1800");
}

TEST(PushWire, BodiesSplitIntoTypeAndMessage) {
    uint16_t type = 99;
    network::buffer message;
    EXPECT_FALSE(decode_push_body(bufferOf(std::string("\x00\x01", 2)), &type, &message));
    EXPECT_FALSE(decode_push_body(network::buffer(), &type, &message));
    EXPECT_EQ(type, 99);
    ASSERT_TRUE(decode_push_body(bufferOf(std::string("\x01\x02\x08", 3)), &type, &message));
    EXPECT_EQ(type, 0x0102);
    EXPECT_EQ(str(message), "\x08");
    // One message byte cannot make a presence response.
    ClientMessageResponse response;
    EXPECT_FALSE(parse_push_message(response, message));
}

// Each case parses the same way here and in the stand-in's codec.
TEST(PushWire, ParseRulesAgreeWithTheStandInCodec) {
    struct Case {
        const char* name;
        NotificationParts parts;
        bool parses;
    };
    auto with = [](auto change) {
        NotificationParts p;
        change(p);
        return p;
    };
    const uint64_t largest = UINT64_MAX;
    std::vector<Case> cases = {
        {"plain", NotificationParts{}, true},
        {"field 11", with([](auto& p) { p.extra = fieldBytes(11, "zz"); }), true},
        {"field 100 varint", with([](auto& p) { p.extra = fieldVarint(100, 5); }), true},
        {"field 100 bytes", with([](auto& p) { p.extra = fieldBytes(100, "ext"); }), true},
        {"type 5", with([](auto& p) { p.type = fieldBytes(2, fieldVarint(1, 5)); }), true},
        {"type 6", with([](auto& p) { p.type = fieldBytes(2, fieldVarint(1, 6)); }), false},
        {"address type 4", with([](auto& p) {
             p.from = fieldBytes(7, fieldBytes(1, addressType(4)) + fieldBytes(2, "b"));
         }),
         false},
        {"no to", with([](auto& p) { p.to.clear(); }), false},
        {"from without address type",
         with([](auto& p) { p.from = fieldBytes(7, party("bob", false)); }), false},
        {"property without value",
         with([](auto& p) { p.properties = fieldBytes(9, fieldBytes(1, "title")); }), false},
        {"property", with([](auto& p) {
             p.properties = fieldBytes(9, fieldBytes(1, "title") + fieldBytes(2, "T"));
         }),
         true},
        {"attachment type 7",
         with([](auto& p) { p.extra = fieldBytes(10, fieldBytes(1, "d") + fieldVarint(2, 7)); }),
         false},
        {"largest value_4", with([&](auto& p) { p.values = fieldVarint(4, largest); }), true},
        {"empty notification id", with([](auto& p) { p.id = fieldBytes(1, ""); }), true},
        {"end-group tag", with([](auto& p) { p.extra = varint(12 << 3 | 4); }), false},
        {"truncated", with([](auto& p) { p.extra = fieldBytes(11, "zz").substr(0, 3); }), false},
    };
    std::vector<std::pair<int, std::string>> bodies;
    for (const Case& c : cases) bodies.emplace_back(PUSH_NOTIFICATION, c.parts.bytes());
    const auto python = pythonDecode(bodies);
    ASSERT_EQ(python.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        bool ok = false;
        Notification n = parsedOrEmpty(cases[i].parts.bytes(), &ok);
        EXPECT_EQ(ok, cases[i].parses);
        EXPECT_EQ(python[i].get<bool>("ok"), cases[i].parses)
            << python[i].get<std::string>("error", "");
        if (!ok) continue;
        // What the client encodes again keeps no unknown field.
        std::string again;
        n.SerializeToString(&again);
        EXPECT_EQ(again.find("ext"), std::string::npos);
        EXPECT_EQ(again.find("zz"), std::string::npos);
        EXPECT_EQ(n.notification_id(), python[i].get<std::string>("message.notification_id", ""));
        EXPECT_EQ(std::to_string(n.value_4()), python[i].get<std::string>("message.value_4", "0"));
    }
    bool ok = false;
    EXPECT_EQ(parsedOrEmpty(cases[12].parts.bytes(), &ok).value_4(), largest);
    EXPECT_TRUE(ok);

    // The acknowledgement of an empty id carries field 2, and the stand-in reads it back.
    const auto acks =
        pythonDecode({{PUSH_ACK, ack("3", "").SerializeAsString()},
                      {PRESENCE_REQUEST, presence("dev", "alice").SerializeAsString()}});
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_TRUE(acks[0].get<bool>("ok"));
    EXPECT_EQ(acks[0].get<std::string>("message.ack_id"), "3");
    EXPECT_EQ(acks[0].get<std::string>("message.result", "0"), "0");
    EXPECT_EQ(acks[1].get<int>("message.version"), 2004000);
    EXPECT_EQ(acks[1].get<int>("message.kind"), 1);
    EXPECT_EQ(acks[1].get<std::string>("message.username"), "alice");
    EXPECT_EQ(acks[1].get<std::string>("message.connector_id"), "dev");
}

TEST(PushWire, MessagesOfTheStandInCodecParseHere) {
    const auto samples = pythonSamples();
    bool ok = false;
    Notification call = parsedOrEmpty(unhex(samples.get<std::string>("call")), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(call.notification_id(), "c-7");
    EXPECT_EQ(call.notification_type().type(), 3);
    EXPECT_EQ(call.from().username(), "bob");
    ASSERT_EQ(call.properties_size(), 2);
    EXPECT_EQ(call.properties(0).name(), "uniqueid");
    EXPECT_EQ(call.properties(1).value(), "S");

    Notification alert = parsedOrEmpty(unhex(samples.get<std::string>("alert")), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(alert.notification_type().type(), Notification::NotificationType::ALERT);
    EXPECT_TRUE(alert.has_notification_id());
    EXPECT_EQ(alert.notification_id(), "");
    EXPECT_EQ(alert.value_4(), UINT64_MAX);
    EXPECT_FALSE(alert.has_value_5());

    ClientMessageResponse response;
    ASSERT_TRUE(parse_push_message(response,
                                   bufferOf(unhex(samples.get<std::string>("presence_response")))));
    EXPECT_EQ(response.request_id(), 41);
    EXPECT_EQ(response.value_2(), -1);
}

TEST(PushWire, TypeNamesAreTheSchemaNames) {
    EXPECT_EQ(Notification().GetTypeName(), "com.vemba.message.VembaPushNotificationRequest");
    EXPECT_EQ(Notification::Property().GetTypeName(),
              "com.vemba.message.VembaPushNotificationRequest.Property");
    EXPECT_EQ(Ack().GetTypeName(), "com.vemba.message.VembaPushNotificationResponse");
    EXPECT_EQ(ClientMessageRequest().GetTypeName(), "ClientMessageRequest");
    EXPECT_EQ(ClientMessageResponse().GetTypeName(), "ClientMessageResponse");
}

}  // namespace
}  // namespace vemba
