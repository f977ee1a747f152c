#include "client_core/common/util/logreporter/log_pack.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/util/logreporter/log_pack_test_support.h"

namespace zindrok::logreporter {
namespace {

using testing::exists;
using testing::logText;
using testing::makeRsaKeyPair;
using testing::modeOf;
using testing::PackFolderTest;
using testing::randomBytes;
using testing::readFile;
using testing::shell;
using testing::shellOutput;
using testing::writeFile;

std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

const std::string kIvHex = hex(std::string(kLogIvText, kAesBlockSize));

uint32_t lengthField(const std::string& packed) {
    uint32_t l = 0;
    for (size_t b = 0; b < kLengthFieldSize; ++b) {
        l |= static_cast<uint32_t>(static_cast<unsigned char>(packed[kKeyBlockSize + b]))
             << (8 * b);
    }
    return l;
}

size_t cipherSize(size_t plain) { return (plain / kAesBlockSize + 1) * kAesBlockSize; }

class LogPackTest : public PackFolderTest {
  protected:
    void SetUp() override {
        PackFolderTest::SetUp();
        if (HasFatalFailure()) return;
        log::initialize([](const std::string& key) {
            return key == "log.config" ? std::string("writer=stderr") : std::string();
        });
        makeKeyPair();
    }
    void TearDown() override {
        log::uninit();
        PackFolderTest::TearDown();
    }

    // Opens a packed file with the openssl and gzip tools alone: the key block
    // through pkeyutl, the rest through enc with the fixed IV, then gunzip.
    // Returns the gzip stream in *gz and the log.
    std::string openWithTools(const std::string& packed, std::string* gz) {
        const std::string b = path(packed);
        EXPECT_EQ(
            shell("head -c 128 " + b + " > " + b + ".key && tail -c +133 " + b + " > " + b + ".ct"),
            0);
        EXPECT_EQ(shell("openssl pkeyutl -decrypt -inkey " + path("key.pem") +
                        " -pkeyopt rsa_padding_mode:pkcs1 -in " + b + ".key -out " + b + ".aes"),
                  0);
        std::string key = readFile(b + ".aes");
        EXPECT_EQ(key.size(), kAesKeySize);
        EXPECT_EQ(shell("openssl enc -d -aes-256-cbc -K " + hex(key) + " -iv " + kIvHex + " -in " +
                        b + ".ct -out " + b + ".gz"),
                  0);
        *gz = readFile(b + ".gz");
        return shellOutput("gzip -dc " + b + ".gz");
    }
};

// Pack, then open with openssl and gzip: logs of no, one partial, exactly one
// and several chunks, and incompressible data whose gzip stream is bigger
// than one chunk.
TEST_F(LogPackTest, PackedFileOpensWithOpensslAndGzip) {
    struct Case {
        const char* name;
        std::string log;
    };
    const Case cases[] = {
        {"empty", ""},
        {"one line", "hello log\n"},
        {"one chunk", logText(kChunkSize)},
        {"many chunks", logText(5 * kChunkSize + 123)},
        {"incompressible", randomBytes(3 * kChunkSize + 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("vemba.log"), c.log);
        ASSERT_TRUE(packLogFile(path("vemba.log"), path("vemba.log.bin"), true, publicKey_));
        EXPECT_FALSE(exists(path("vemba.log.bin.tmp")));
        EXPECT_EQ(modeOf(path("vemba.log.bin")), 0600u);

        std::string gz;
        EXPECT_EQ(openWithTools("vemba.log.bin", &gz), c.log);
        const std::string packed = readFile(path("vemba.log.bin"));
        ASSERT_GE(packed.size(), kPackedHeaderSize);
        // L counts the gzip stream, not the log.
        EXPECT_EQ(lengthField(packed), gz.size());
        EXPECT_EQ(packed.size(), kPackedHeaderSize + cipherSize(gz.size()));
        // Our reader agrees with the tools.
        ASSERT_TRUE(decryptLogFile(path("vemba.log.bin"), path("back.gz"), privatePem_));
        EXPECT_EQ(readFile(path("back.gz")), gz);
    }
}

// Every file gets its own key: two packs of one log share no key block and
// no ciphertext.
TEST_F(LogPackTest, EveryFileHasAFreshKey) {
    writeFile(path("vemba.log"), logText(1000));
    ASSERT_TRUE(packLogFile(path("vemba.log"), path("a.bin"), true, publicKey_));
    ASSERT_TRUE(packLogFile(path("vemba.log"), path("b.bin"), true, publicKey_));
    std::string a = readFile(path("a.bin")), b = readFile(path("b.bin"));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a.substr(0, kKeyBlockSize), b.substr(0, kKeyBlockSize));
    EXPECT_NE(a.substr(kPackedHeaderSize, 16), b.substr(kPackedHeaderSize, 16));
    uint32_t w1[8], w2[8];
    ASSERT_TRUE(makeKeyWords(w1));
    ASSERT_TRUE(makeKeyWords(w2));
    EXPECT_NE(std::string(reinterpret_cast<char*>(w1), 32),
              std::string(reinterpret_cast<char*>(w2), 32));
}

// A file made by the tools alone (random key, pkeyutl, enc, a printf'd
// little-endian length) reads back with our reader.
TEST_F(LogPackTest, FileMadeByOpensslDecrypts) {
    const std::string log = logText(3 * kChunkSize + 77);
    writeFile(path("plain.log"), log);
    ASSERT_EQ(shell("gzip -c " + path("plain.log") + " > " + path("s.gz")), 0);
    const std::string gz = readFile(path("s.gz"));
    char length[64];
    const auto l = static_cast<unsigned>(gz.size());
    std::snprintf(length, sizeof length, "\\%03o\\%03o\\%03o\\%03o", l & 255, (l >> 8) & 255,
                  (l >> 16) & 255, (l >> 24) & 255);
    ASSERT_EQ(shell("cd " + dir_ +
                    " && openssl rand 32 > k.raw"
                    " && openssl pkeyutl -encrypt -pubin -inkey pub.pem"
                    " -pkeyopt rsa_padding_mode:pkcs1 -in k.raw -out k.enc"
                    " && openssl enc -aes-256-cbc -K $(od -An -tx1 k.raw | tr -d ' \\n') -iv " +
                    kIvHex + " -in s.gz -out s.ct && printf '" + length +
                    "' > s.len && cat k.enc s.len s.ct > s.bin"),
              0);
    ASSERT_TRUE(decryptLogFile(path("s.bin"), path("s.out"), privatePem_));
    EXPECT_EQ(readFile(path("s.out")), gz);
    EXPECT_EQ(modeOf(path("s.out")), 0600u);
    EXPECT_EQ(shellOutput("gzip -dc " + path("s.out")), log);
}

// Sizes: the ciphertext is L rounded up to whole blocks, a whole block more
// when L already is one; the file adds the 132-byte header.
TEST_F(LogPackTest, CiphertextAndFileSizes) {
    struct Case {
        size_t plain, cipher, file;
    };
    const Case cases[] = {
        {1, 16, 148},
        {15, 16, 148},
        {16, 32, 164},
        {kChunkSize - 1, 20480, 20612},
        {kChunkSize, 20496, 20628},
        {kChunkSize + 1, 20496, 20628},
        {2 * kChunkSize, 40976, 41108},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        const std::string plain = randomBytes(c.plain, static_cast<unsigned>(c.plain));
        writeFile(path("s"), plain);
        ASSERT_TRUE(encryptLogFile(path("s"), path("s.bin"), publicKey_));
        std::string packed = readFile(path("s.bin"));
        EXPECT_EQ(packed.size(), c.file);
        EXPECT_EQ(packed.size() - kPackedHeaderSize, c.cipher);
        EXPECT_EQ(lengthField(packed), c.plain);
        ASSERT_TRUE(decryptLogFile(path("s.bin"), path("s.out"), privatePem_));
        EXPECT_EQ(readFile(path("s.out")), plain);
    }
    // An empty stream is refused; the file ends after the length field.
    writeFile(path("empty"), "");
    EXPECT_FALSE(encryptLogFile(path("empty"), path("e.bin"), publicKey_));
    EXPECT_EQ(readFile(path("e.bin")).size(), kPackedHeaderSize);
}

// Damaged files: false, and the output never passes L.
TEST_F(LogPackTest, DamagedFilesGiveFalse) {
    const std::string plain = randomBytes(1000);
    writeFile(path("s"), plain);
    ASSERT_TRUE(encryptLogFile(path("s"), path("good.bin"), publicKey_));
    const std::string good = readFile(path("good.bin"));
    auto withLength = [&](uint32_t l) {
        std::string f = good;
        for (size_t b = 0; b < 4; ++b) f[kKeyBlockSize + b] = static_cast<char>(l >> (8 * b));
        return f;
    };
    // The last byte of the block before the last one: in CBC it flips the
    // padding byte of the last block to a value no padding has, every time
    // (flipping the last block itself leaves valid padding now and then).
    std::string flipped = good;
    flipped[flipped.size() - 17] = static_cast<char>(flipped[flipped.size() - 17] ^ 0x5a);
    struct Case {
        const char* name;
        std::string file;
        bool ok;
        size_t maxOut;
    };
    const Case cases[] = {
        {"empty", "", false, 0},
        {"short", good.substr(0, 100), false, 0},
        {"key block only", good.substr(0, kKeyBlockSize + 2), false, 0},
        {"no ciphertext", good.substr(0, kPackedHeaderSize), false, 0},
        {"half a block missing", good.substr(0, good.size() - 8), false, 1000},
        {"last block missing", good.substr(0, good.size() - 16), false, 1000},
        {"last block damaged", flipped, false, 1000},
        {"length beyond the data", withLength(5000), false, 1000},
        {"length of zero", withLength(0), true, 0},
        {"length shorter than the data", withLength(600), true, 600},
        {"whole", good, true, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("bad.bin"), c.file);
        EXPECT_EQ(decryptLogFile(path("bad.bin"), path("bad.out"), privatePem_), c.ok);
        EXPECT_LE(readFile(path("bad.out")).size(), c.maxOut);
        if (c.ok) {
            EXPECT_EQ(readFile(path("bad.out")), plain.substr(0, c.maxOut));
        }
    }
}

TEST_F(LogPackTest, WrongKeysAndMissingFilesGiveFalse) {
    writeFile(path("vemba.log"), "line\n");
    ASSERT_TRUE(packLogFile(path("vemba.log"), path("p.bin"), true, publicKey_));
    // Unwrapping with another private key, or with no key at all.
    EXPECT_FALSE(decryptLogFile(path("p.bin"), path("o"), "not a key"));
    ASSERT_EQ(shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " +
                    path("other.pem") + " 2>/dev/null"),
              0);
    EXPECT_FALSE(decryptLogFile(path("p.bin"), path("o"), readFile(path("other.pem"))));
    // A public key of another size cannot fill the 128-byte key block.
    ASSERT_EQ(shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                    path("big.pem") + " 2>/dev/null"),
              0);
    std::string big = shellOutput("openssl rsa -in " + path("big.pem") + " -noout -modulus");
    LogPublicKey bigKey{big.substr(8, big.find('\n') - 8), "10001"};
    EXPECT_FALSE(packLogFile(path("vemba.log"), path("big.bin"), true, bigKey));
    EXPECT_FALSE(exists(path("big.bin.tmp")));
    EXPECT_FALSE(packLogFile(path("vemba.log"), path("x.bin"), true, {"zz", "10001"}));

    EXPECT_FALSE(packLogFile(path("missing.log"), path("m.bin"), true, publicKey_));
    EXPECT_FALSE(exists(path("m.bin.tmp")));
    EXPECT_FALSE(packLogFile(path("vemba.log"), path("no/such/dir.bin"), true, publicKey_));
    EXPECT_FALSE(encryptLogFile(path("missing"), path("m2.bin"), publicKey_));
    EXPECT_FALSE(exists(path("m2.bin")));
    EXPECT_FALSE(decryptLogFile(path("missing"), path("m3"), privatePem_));
}

// Without encryption the destination is the gzip stream itself.
TEST_F(LogPackTest, PackWithoutEncryptionWritesGzip) {
    const std::string log = logText(50000);
    writeFile(path("vemba.log"), log);
    ASSERT_TRUE(packLogFile(path("vemba.log"), path("v.gz"), false));
    EXPECT_EQ(modeOf(path("v.gz")), 0600u);
    EXPECT_EQ(shellOutput("gzip -dc " + path("v.gz")), log);
}

// A file that cannot be written to the end is never reported as packed:
// the file size limit makes the gzip writes (or the encrypted copy) fail.
TEST_F(LogPackTest, WriteFailuresFailThePack) {
    const std::string log = randomBytes(256 * 1024);
    writeFile(path("vemba.log"), log);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct Case {
        const char* name;
        rlim_t limit;
        bool encrypt;
    };
    const Case cases[] = {
        {"gzip stream", 64 * 1024, false},
        {"gzip stream before encryption", 64 * 1024, true},
        {"gzip trailer", log.size() + 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct rlimit small = old;
        small.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool packed = packLogFile(path("vemba.log"), path("out.bin"), c.encrypt, publicKey_);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        EXPECT_FALSE(packed);
        EXPECT_FALSE(exists(path("out.bin.tmp")));
    }
    // The encrypted copy itself cannot be written whole.
    writeFile(path("stream"), log);
    struct rlimit small = old;
    small.rlim_cur = log.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool encrypted = encryptLogFile(path("stream"), path("stream.bin"), publicKey_);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_FALSE(encrypted);
}

// The client packs for the public key the build names, read from its PEM
// file as openssl reads it: a 1024-bit modulus and the exponent 65537.
TEST_F(LogPackTest, TheBuiltInKeyIsThePublicKeyTheBuildNames) {
    const std::string named = VEMBA_LOG_PUBLIC_KEY;
    EXPECT_EQ(shellOutput("openssl rsa -pubin -in " + named + " -noout -modulus"),
              "Modulus=" + builtInLogKey().modulusHex + "\n");
    EXPECT_EQ(builtInLogKey().modulusHex.size(), kKeyBlockSize * 2);
    EXPECT_EQ(builtInLogKey().exponentHex, "010001");
}

// Only an RSA public key whose block is the packed file's 128 bytes serves.
TEST_F(LogPackTest, OnlyA1024BitRsaPublicKeyIsRead) {
    LogPublicKey read;
    ASSERT_TRUE(readLogPublicKey(readFile(path("pub.pem")), read));
    EXPECT_EQ(read.modulusHex, publicKey_.modulusHex);
    EXPECT_EQ(read.exponentHex, "010001");

    const std::string big = path("big/");
    std::filesystem::create_directories(big);
    LogPublicKey unused;
    std::string unusedPem;
    ASSERT_TRUE(makeRsaKeyPair(big, unused, unusedPem, 2048));
    ASSERT_EQ(shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                    path("ec.pem") + " && openssl pkey -in " + path("ec.pem") + " -pubout -out " +
                    path("ec_pub.pem")),
              0);
    const std::string refused[] = {readFile(path("key.pem")), readFile(big + "pub.pem"),
                                   readFile(path("ec_pub.pem")), "", "-----BEGIN PUBLIC KEY-----"};
    for (const std::string& pem : refused) {
        LogPublicKey kept = publicKey_;
        EXPECT_FALSE(readLogPublicKey(pem, kept)) << pem;
        EXPECT_EQ(kept.modulusHex, publicKey_.modulusHex) << "a refused key changes nothing";
    }
}

// The tool for whoever receives logs: it packs as the client does, for the
// built-in key or a given public key, and opens what the client packs with
// the private half it is given. The pair is made here: no private key ships.
TEST_F(LogPackTest, LogpackToolOpensWhatTheClientPacks) {
    const std::string log = logText(70000);
    writeFile(path("vemba.log"), log);
    ASSERT_TRUE(packLogFile(path("vemba.log"), path("client.bin"), true, publicKey_));
    const std::string tool = VEMBA_LOGPACK_TOOL;
    const std::string key = path("key.pem");
    ASSERT_EQ(shell(tool + " unpack " + key + " " + path("client.bin") + " " + path("client.gz")),
              0);
    EXPECT_EQ(shellOutput("gzip -dc " + path("client.gz")), log);

    const std::string pub = " " + path("pub.pem");
    ASSERT_EQ(shell(tool + " pack " + path("vemba.log") + " " + path("tool.bin") + pub), 0);
    ASSERT_EQ(shell(tool + " unpack " + key + " " + path("tool.bin") + " " + path("tool.gz")), 0);
    EXPECT_EQ(shellOutput("gzip -dc " + path("tool.gz")), log);
    ASSERT_EQ(shell(tool + " encrypt " + path("vemba.log") + " " + path("raw.bin") + pub), 0);
    ASSERT_EQ(shell(tool + " unpack " + key + " " + path("raw.bin") + " " + path("raw.out")), 0);
    EXPECT_EQ(readFile(path("raw.out")), log);

    // Packed for the built-in key, the file does not open with another pair.
    ASSERT_EQ(shell(tool + " pack " + path("vemba.log") + " " + path("builtin.bin")), 0);
    EXPECT_GT(readFile(path("builtin.bin")).size(), kPackedHeaderSize);
    EXPECT_NE(shell(tool + " unpack " + key + " " + path("builtin.bin") + " " + path("x") +
                    " 2>/dev/null"),
              0);

    EXPECT_NE(
        shell(tool + " unpack " + key + " " + path("vemba.log") + " " + path("x") + " 2>/dev/null"),
        0);
    EXPECT_NE(shell(tool + " unpack " + path("missing.pem") + " " + path("tool.bin") + " " +
                    path("x") + " 2>/dev/null"),
              0);
    EXPECT_NE(shell(tool + " pack " + path("vemba.log") + " " + path("y.bin") + " " + key +
                    " 2>/dev/null"),
              0)
        << "a private key is no public key to pack for";
    EXPECT_NE(shell(tool + " bogus a b 2>/dev/null"), 0);
    EXPECT_NE(shell(tool + " unpack a b 2>/dev/null"), 0);
}

// Whoever has the source must not be able to open the logs users mail: no
// file of the source tree (build folders aside) holds a private key.
TEST(LogKeyTest, TheSourceTreeHoldsNoPrivateKey) {
    const std::string found =
        shellOutput(std::string("grep -rlE --exclude-dir='build*' --exclude-dir=.git "
                                "-e '-----BEGIN ([A-Z]+ )?PRIVATE KEY-----' ") +
                    VEMBA_SOURCE_DIR + " 2>/dev/null");
    EXPECT_EQ(found, "");
}

}  // namespace
}  // namespace zindrok::logreporter
