#include "client_core/common/util/packed_string.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "client_core/common/util/base64.h"
#include "client_core/common/util/python_oracle_test_support.h"

namespace zindrok::util {
namespace {

TEST(Base64, Rfc4648Vectors) {
    const char* vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(base64_encode(v[0]), v[1]);
        std::string decoded = "unchanged";
        ASSERT_TRUE(base64_decode(v[1], decoded)) << v[1];
        EXPECT_EQ(decoded, v[0]);
    }
    EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

TEST(Base64, RefusesTextThatIsNotBase64) {
    for (const char* bad :
         {"Zm9", "Zm9v\n", "Zm9v YmFy", "Zm=v", "=m9v", "Z===", "Zm9v=Zm9", "Zm9-", "Zg==Zg=="}) {
        std::string out = "unchanged";
        EXPECT_FALSE(base64_decode(bad, out)) << bad;
        EXPECT_EQ(out, "unchanged");
    }
}

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

std::vector<std::string> sampleTexts() {
    std::string xml;
    for (int i = 0; i < 2000; ++i) xml += "<candidate ip=\"10.0.0.1\" port=\"5000\"/>";
    return {"",
            "a",
            "hello, world",
            std::string(100000, 'x'),  // deflates to far less than a fifth
            xml,
            randomBytes(3, 1),
            randomBytes(70000, 2),
            std::string("\0\x01\x02zero bytes\0", 14)};
}

TEST(PackedString, RoundTripsIncludingHighlyCompressibleText) {
    for (const auto& text : sampleTexts()) {
        std::string packed, back;
        ASSERT_TRUE(zip_and_encode(text, packed));
        EXPECT_EQ(packed.find('\n'), std::string::npos);
        ASSERT_TRUE(decode_and_unzip(packed, back)) << text.size();
        EXPECT_EQ(back, text);
    }
}

// Input: one packed text per line. Output: hex of each unpacked text.
const char kPythonUnpack[] = R"(
import base64, sys, zlib
for line in open(sys.argv[1]).read().splitlines():
    print(zlib.decompress(base64.b64decode(line, validate=True)).hex())
)";

TEST(PackedString, PythonZlibAndBase64ReadWhatWeWrite) {
    std::string input, expected;
    for (const auto& text : sampleTexts()) {
        std::string packed;
        ASSERT_TRUE(zip_and_encode(text, packed));
        input += packed + "\n";
        static const char hex[] = "0123456789abcdef";
        for (unsigned char c : text) {
            expected += hex[c >> 4];
            expected += hex[c & 15];
        }
        expected += "\n";
    }
    EXPECT_EQ(test::runPython(kPythonUnpack, input), expected);
}

// Input: hex texts, one per line. Output: their packed forms by Python.
const char kPythonPack[] = R"(
import base64, sys, zlib
for line in open(sys.argv[1]).read().split('\n')[:-1]:
    for level in (0, 1, 6, 9):
        print(base64.b64encode(zlib.compress(bytes.fromhex(line), level)).decode())
)";

TEST(PackedString, WeReadWhatPythonZlibAndBase64Write) {
    std::string input;
    const auto texts = sampleTexts();
    for (const auto& text : texts) {
        static const char hex[] = "0123456789abcdef";
        for (unsigned char c : text) {
            input += hex[c >> 4];
            input += hex[c & 15];
        }
        input += "\n";
    }
    std::string output = test::runPython(kPythonPack, input);
    size_t pos = 0;
    for (const auto& text : texts) {
        for (int level = 0; level < 4; ++level) {
            size_t end = output.find('\n', pos);
            ASSERT_NE(end, std::string::npos);
            std::string back;
            ASSERT_TRUE(decode_and_unzip(output.substr(pos, end - pos), back));
            EXPECT_EQ(back, text);
            pos = end + 1;
        }
    }
}

std::string deflateRaw(const std::string& text, const std::string& dictionary = {}) {
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, Z_DEFAULT_COMPRESSION), Z_OK);
    if (!dictionary.empty())
        deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size()));
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(PackedString, RefusesBadInputAndKeepsWhatWasProduced) {
    std::string out = "unchanged";
    EXPECT_FALSE(decode_and_unzip("", out));
    EXPECT_FALSE(decode_and_unzip("not base64!", out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_FALSE(decode_and_unzip(base64_encode("plain text, not zlib"), out));
    EXPECT_EQ(out, "");  // nothing was produced before the bad header

    // A truncated stream: failure, with the text produced so far.
    std::string full = deflateRaw(std::string(5000, 'q'));
    EXPECT_FALSE(decode_and_unzip(base64_encode(full.substr(0, full.size() - 4)), out));
    EXPECT_EQ(out, std::string(5000, 'q'));

    // A stream that asks for a preset dictionary.
    std::string with_dict = deflateRaw("dictionary words", "dictionary words");
    EXPECT_FALSE(decode_and_unzip(base64_encode(with_dict), out));
}

TEST(PackedString, CapsTheUnpackedSize) {
    std::string text(1 << 20, 'z');
    std::string packed, out;
    ASSERT_TRUE(zip_and_encode(text, packed));
    EXPECT_TRUE(decode_and_unzip(packed, out, text.size()));  // exactly at the cap
    EXPECT_EQ(out.size(), text.size());
    EXPECT_FALSE(decode_and_unzip(packed, out, text.size() - 1));
    EXPECT_LE(out.size(), text.size() - 1);

    // One byte more than the default cap, packed into about 17 KB.
    std::string bomb = base64_encode(deflateRaw(std::string(kMaxUnzippedSize + 1, '\0')));
    EXPECT_FALSE(decode_and_unzip(bomb, out));
    EXPECT_LE(out.size(), kMaxUnzippedSize);
}

}  // namespace
}  // namespace zindrok::util
