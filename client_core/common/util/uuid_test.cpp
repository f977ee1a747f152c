#include "client_core/common/util/uuid.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/thread.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/util/python_oracle_test_support.h"

namespace zindrok::uuid {
namespace {

TEST(Sha1Hex, FirstHalfOfTheFips180AndRfc3174Digests) {
    std::string repeated;
    for (int i = 0; i < 10; ++i)
        repeated += "0123456701234567012345670123456701234567012345670123456701234567";
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {repeated, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha1_hex(c.text), std::string(c.digest).substr(0, 32)) << c.text.size();
}

TEST(Sha1Hex, AgreesWithPythonHashlib) {
    std::mt19937 gen(7);
    std::vector<std::string> texts;
    std::string input;
    for (int i = 0; i < 50; ++i) {
        std::string t;
        for (size_t n = gen() % 300; n > 0; --n) t += char('a' + gen() % 26);
        texts.push_back(t);
        input += t + "\n";
    }
    std::string expected;
    for (const auto& t : texts) expected += sha1_hex(t) + "\n";
    EXPECT_EQ(test::runPython(R"(
import hashlib, sys
for line in open(sys.argv[1]).read().split('\n')[:-1]:
    print(hashlib.sha1(line.encode()).hexdigest()[:32])
)",
                              input),
              expected);
}

class FixedDevInfo : public init::DevInfo {
  public:
    std::string get_device_id() const override { return "DEV-42"; }
};

TEST(UUIDGenerator, UniqueStringIsDeviceTimeThreadAndRandom) {
    pr::fake_clock clock(1767225600123);
    clock.install();
    FixedDevInfo dev;
    ASSERT_EQ(driver::registerDriver(&dev), driver::kRegistered);

    std::string prefix =
        "DEV-42" + std::string("1767225600123") + std::to_string(pr::thread::current_os_id());
    std::set<std::string> randoms;
    for (int i = 0; i < 4; ++i) {
        std::string s = UUIDGenerator::generate_unique_string();
        ASSERT_EQ(s.compare(0, prefix.size(), prefix), 0) << s;
        std::string random = s.substr(prefix.size());
        ASSERT_FALSE(random.empty());
        EXPECT_EQ(random.find_first_not_of("0123456789"), std::string::npos);
        EXPECT_LE(std::stoull(random), 0xFFFFFFFFull);
        randoms.insert(random);
    }
    // Same millisecond, same thread: only the random part tells them apart.
    EXPECT_GT(randoms.size(), 1u);
    driver::unregisterDriver(&dev);
}

TEST(UUIDGenerator, LogsTheKeyPartsAtInfo) {
    pr::fake_clock clock(1767225600123);
    clock.install();
    FixedDevInfo dev;
    ASSERT_EQ(driver::registerDriver(&dev), driver::kRegistered);
    log::initialize();
    log::setModuleLevel(log::mod::jingle, log::kMaskInfo);
    std::string s = UUIDGenerator::generate_unique_string();
    std::string tid = std::to_string(pr::thread::current_os_id());
    std::string random = s.substr(std::string("DEV-421767225600123").size() + tid.size());
    std::string expected =
        "UUIDGenerator:zindrok::uuid::UUIDGenerator::generate_unique_string: "
        "uuid key {\"DEV-42\" \"1767225600123\" \"" +
        tid + "\" \"" + random + "\"}.";
    bool found = false;
    for (const auto& entry : log::memoryEntries())
        if (entry.second.find(expected) != std::string::npos) found = true;
    EXPECT_TRUE(found) << expected;
    log::uninit();
    driver::unregisterDriver(&dev);
}

TEST(UUIDGenerator, UuidIs32LowerCaseHexDigitsAndWorksWithoutADeviceDriver) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = UUIDGenerator::generate_uuid();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace zindrok::uuid
