#include "client_core/common/network/ice_candidate_description.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "client_core/common/util/packed_string.h"

namespace zindrok::network {
namespace {

using stack::nat::IceCandidate;
using stack::nat::IceCandidateType;
using stack::nat::StunAddress;

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) ADD_FAILURE() << "cannot run " << command;
    if (pipe == nullptr) return out;
    char chunk[4096];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

std::string temp_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + "." +
           std::to_string(::getpid());
}

// The description's bytes as python3's base64 and zlib read them, in hex.
std::string python_inflate_hex(const std::string& text) {
    return run(std::string(VEMBA_PYTHON3) +
               " -c 'import sys,base64,zlib; "
               "print(zlib.decompress(base64.b64decode(sys.argv[1], validate=True)).hex())' '" +
               text + "'");
}

// Bytes written by python3's zlib and base64.
std::string python_pack(const std::string& bytes) {
    std::string hex;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    std::string text =
        run(std::string(VEMBA_PYTHON3) +
            " -c 'import sys,base64,zlib; "
            "print(base64.b64encode(zlib.compress(bytes.fromhex(sys.argv[1]))).decode())' " +
            hex);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string hex_to_bytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string decode_raw(const std::string& bytes) {
    const std::string path = temp_path("ice_candidates.bin");
    std::ofstream(path, std::ios::binary) << bytes;
    std::string out = run(std::string(VEMBA_PROTOC) + " --decode_raw < " + path);
    std::remove(path.c_str());
    return out;
}

// Protocol-buffer wire bytes written by hand, independent of the generated code.
struct Wire {
    std::string bytes;
    Wire& varint(std::uint64_t value) {
        while (value >= 0x80) {
            bytes.push_back(static_cast<char>(value | 0x80));
            value >>= 7;
        }
        bytes.push_back(static_cast<char>(value));
        return *this;
    }
    Wire& int32(int field, std::int32_t value) {
        varint(static_cast<std::uint64_t>(field) << 3);
        return varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    }
    Wire& text(int field, const std::string& value) {
        varint(static_cast<std::uint64_t>(field) << 3 | 2).varint(value.size());
        bytes += value;
        return *this;
    }
    Wire& message(int field, const Wire& inner) { return text(field, inner.bytes); }
};

Wire wire_address(std::int32_t port_raw, std::int32_t addr_raw, std::size_t zero_bytes = 8) {
    Wire ipv4;
    ipv4.int32(1, 2).int32(2, port_raw).int32(3, addr_raw).text(4, std::string(zero_bytes, '\0'));
    Wire address;
    address.int32(1, 2).message(2, ipv4);
    return address;
}

struct WireCandidate {
    int type = 0;
    int comp_id = 1;
    std::size_t zero_bytes = 8;
    std::string foundation = "Ha";
};

Wire wire_candidate(const WireCandidate& c) {
    Wire cand;
    // 10.0.0.1:3478 as the raw socket-address bytes read little-endian.
    const Wire address = wire_address(38413, 0x0100000A, c.zero_bytes);
    cand.int32(1, c.type)
        .int32(2, 0)
        .int32(3, c.comp_id)
        .int32(4, 0)
        .int32(5, 65535)
        .text(6, c.foundation)
        .int32(7, 2130706431)
        .message(8, address)
        .message(9, address)
        .message(10, address);
    return cand;
}

std::string wire_description(const std::vector<WireCandidate>& candidates) {
    Wire message;
    message.text(1, "ab").text(2, "cdef");
    for (const WireCandidate& c : candidates) message.message(3, wire_candidate(c));
    return message.bytes;
}

IceCandidate candidate(IceCandidateType type, const char* foundation, StunAddress address,
                       StunAddress base, StunAddress related, std::uint32_t priority) {
    IceCandidate c;
    c.type = type;
    c.foundation = foundation;
    c.address = address;
    c.base = base;
    c.related = related;
    c.priority = priority;
    c.transport_id = type == IceCandidateType::kRelayed ? 1 : 0;
    return c;
}

std::vector<IceCandidate> sample_candidates() {
    const StunAddress host = StunAddress::ipv4(0xC0A80105, 50000);     // 192.168.1.5
    const StunAddress mapped = StunAddress::ipv4(0x01020304, 3478);    // 1.2.3.4
    const StunAddress relayed = StunAddress::ipv4(0x0A0102C8, 49152);  // 10.1.2.200
    return {candidate(IceCandidateType::kHost, "Ha", host, host, {}, 2130706431),
            candidate(IceCandidateType::kServerReflexive, "Sb", mapped, host, host, 1694498815),
            candidate(IceCandidateType::kRelayed, "Rc", relayed, relayed, mapped, 16777215)};
}

TEST(IceCandidateDescription, RoundTripKeepsEveryField) {
    std::string text;
    ASSERT_TRUE(build_candidate_description("ab", "cdef", sample_candidates(), text));
    CandidateDescription read;
    ASSERT_TRUE(parse_candidate_description(text, read));
    EXPECT_EQ(read.ufrag, "ab");
    EXPECT_EQ(read.pwd, "cdef");
    const auto expected = sample_candidates();
    ASSERT_EQ(read.candidates.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const IceCandidate& got = read.candidates[i];
        EXPECT_EQ(got.type, expected[i].type);
        EXPECT_EQ(got.status, expected[i].status);
        EXPECT_EQ(got.component_id, 1);
        EXPECT_EQ(got.transport_id, expected[i].transport_id);
        EXPECT_EQ(got.local_pref, expected[i].local_pref);
        EXPECT_EQ(got.foundation, expected[i].foundation);
        EXPECT_EQ(got.priority, expected[i].priority);
        EXPECT_EQ(got.address, expected[i].address);
        EXPECT_EQ(got.base, expected[i].base);
        EXPECT_EQ(got.related.to_string(), expected[i].related.to_string());
    }
}

TEST(IceCandidateDescription, IndependentReadersSeeTheRawSocketAddressFields) {
    std::string text;
    ASSERT_TRUE(build_candidate_description("ab", "cdef", sample_candidates(), text));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const std::string hex = python_inflate_hex(text);
    ASSERT_FALSE(hex.empty());
    // sin_addr of 10.1.2.200 is 0xC802010A as int32: negative, ten bytes.
    EXPECT_NE(hex.find("188a8288c0fcffffffff01"), std::string::npos) << hex;
    const std::string raw = decode_raw(hex_to_bytes(hex));
    EXPECT_NE(raw.find("1: \"ab\""), std::string::npos) << raw;
    EXPECT_NE(raw.find("2: \"cdef\""), std::string::npos) << raw;
    // The server-reflexive address 1.2.3.4:3478: port bytes 0D 96 read as 38413.
    EXPECT_NE(raw.find("2: 38413"), std::string::npos) << raw;
    EXPECT_NE(raw.find("3: 67305985"), std::string::npos) << raw;  // 0x04030201
    EXPECT_NE(raw.find("3: 18446744072770158858"), std::string::npos) << raw;
}

TEST(IceCandidateDescription, ReadsWhatOtherWritersProduce) {
    struct Case {
        const char* name;
        std::vector<WireCandidate> candidates;
        bool parses;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"no candidates", {}, true, 0},
        {"one host", {WireCandidate{}}, true, 1},
        {"type 4 drops the required field", {WireCandidate{.type = 4}}, false, 0},
        {"comp_id 257 is component 1", {WireCandidate{.comp_id = 257}}, true, 1},
        {"long padding is cut", {WireCandidate{.zero_bytes = 12}}, true, 1},
        {"nine candidates give eight", std::vector<WireCandidate>(9), true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateDescription read;
        ASSERT_EQ(parse_candidate_description(python_pack(wire_description(c.candidates)), read),
                  c.parses);
        ASSERT_EQ(read.candidates.size(), c.count);
        if (!c.parses) {
            EXPECT_TRUE(read.ufrag.empty());
            EXPECT_TRUE(read.pwd.empty());
            continue;
        }
        EXPECT_EQ(read.ufrag, "ab");
        EXPECT_EQ(read.pwd, "cdef");
        for (const IceCandidate& got : read.candidates) {
            EXPECT_EQ(got.component_id, 1);
            EXPECT_EQ(got.address.to_string(), "10.0.0.1:3478");
            EXPECT_EQ(got.address.family, 4);
        }
    }
}

TEST(IceCandidateDescription, WritesAtMostEightCandidates) {
    std::vector<IceCandidate> many;
    for (int i = 0; i < 10; ++i) many.push_back(sample_candidates()[0]);
    many[8].foundation = "ninth";
    std::string text;
    ASSERT_TRUE(build_candidate_description("ab", "cdef", many, text));
    const std::string raw = decode_raw(hex_to_bytes(python_inflate_hex(text)));
    std::size_t entries = 0;
    for (std::size_t at = raw.find("\n3 {"); at != std::string::npos;
         at = raw.find("\n3 {", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, 8u) << raw;
    EXPECT_EQ(raw.find("ninth"), std::string::npos);
}

TEST(IceCandidateDescription, RefusesMalformedAndOversizedTexts) {
    std::string inflates_too_far;
    ASSERT_TRUE(util::zip_and_encode(
        wire_description({WireCandidate{.foundation = std::string(kMaxDescriptionBytes, 'f')}}),
        inflates_too_far));
    ASSERT_LT(inflates_too_far.size(), kMaxDescriptionText);
    std::string not_protobuf;
    ASSERT_TRUE(util::zip_and_encode("\xff\xff\xff", not_protobuf));
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not Base64", "!!!!"},
        {"Base64 but not zlib", "AAAA"},
        {"not a description", not_protobuf},
        {"text too long", std::string(kMaxDescriptionText + 4, 'A')},
        {"inflates beyond the bound", inflates_too_far},
        {"missing pwd", python_pack(Wire{}.text(1, "ab").bytes)},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        CandidateDescription read{"x", "y", {IceCandidate{}}};
        EXPECT_FALSE(parse_candidate_description(text, read));
        EXPECT_TRUE(read.ufrag.empty());
        EXPECT_TRUE(read.pwd.empty());
        EXPECT_TRUE(read.candidates.empty());
    }
}

}  // namespace
}  // namespace zindrok::network
