#include "platform/codesign/codesign.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "client_base/testing/eventually.h"
#include "platform/codesign/codesign_test_support.h"

namespace vemba::codesign {
namespace {

using test::read_file;
using test::TestSigning;
using test::write_file;

class CodesignTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/vemba-codesign-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        signing_ = new TestSigning(dir_ + "/pki");
    }
    static void TearDownTestSuite() {
        delete signing_;
        std::filesystem::remove_all(dir_);
    }
    // A signed marker-script installer in a folder of its own.
    static std::string signed_installer(const std::string& name, const std::string& signer) {
        std::filesystem::create_directories(dir_ + "/" + name);
        const std::string path = dir_ + "/" + name + "/installer.sh";
        signing_->sign(signer, TestSigning::marker_script(), path);
        return path;
    }
    static std::string wait_for_marker(const std::string& installer) {
        const std::string marker = std::filesystem::path(installer).parent_path() / "marker";
        // The started script runs on its own; polling only waits for it.
        vemba_testing::eventually([&] { return !read_file(marker).empty(); });
        return read_file(marker);
    }

    static inline std::string dir_;
    static inline TestSigning* signing_ = nullptr;
};

TEST_F(CodesignTest, OnlyAnIntactInstallerSignedByThePublisherUnderTheRootPasses) {
    struct Case {
        const char* name;
        const char* signer;
        std::function<void(std::string&)> damage;
        bool trusted;
        bool publisher;
    };
    auto set_length = [](uint32_t length) {
        return [length](std::string& bytes) {
            for (int i = 0; i < 4; ++i)
                bytes[bytes.size() - 12 + i] = char((length >> (8 * i)) & 0xff);
        };
    };
    const Case cases[] = {
        {"publisher", "mirelta", nullptr, true, true},
        {"other_name", "other", nullptr, true, false},
        {"other_root", "untrusted", nullptr, false, true},
        {"no_code_signing", "no_code_signing", nullptr, false, true},
        {"expired", "expired", nullptr, false, true},
        {"payload_byte_flipped", "mirelta", [](std::string& bytes) { bytes[12] ^= 0x01; }, false,
         true},
        {"signed_version_changed", "mirelta",
         [](std::string& bytes) { bytes[bytes.find(std::string("9.0.0\x05", 6))] = '1'; }, false,
         true},
        {"no_trailer", "mirelta", [](std::string& bytes) { bytes = TestSigning::marker_script(); },
         false, false},
        {"length_past_the_file", "mirelta", set_length(0x7fffffff), false, false},
        {"length_zero", "mirelta", set_length(0), false, false},
        {"length_inside_the_signature", "mirelta", set_length(20), false, false},
        {"magic_changed", "mirelta", [](std::string& bytes) { bytes.back() = 'X'; }, false, false},
    };
    const std::string root = signing_->root_pem();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = signed_installer(c.name, c.signer);
        if (c.damage) {
            std::string bytes = read_file(path);
            c.damage(bytes);
            write_file(path, bytes);
        }
        EXPECT_EQ(verify_file_trust(path, root), c.trusted);
        EXPECT_EQ(check_signer_name(path), c.publisher);
        std::string version;
        EXPECT_EQ(verify_installer_signature(path, root, &version), c.trusted && c.publisher);
        EXPECT_EQ(version, c.trusted && c.publisher ? TestSigning::kNewerVersion : "");
    }
    // The release root knows none of the test signers.
    EXPECT_FALSE(
        verify_file_trust(signed_installer("release_root", "mirelta"), pinned_release_root()));
    EXPECT_FALSE(verify_file_trust(dir_ + "/missing", root));
}

// A file swapped between two reads could pass one check with each version.
TEST_F(CodesignTest, BothChecksOfAnInstallerReadItOnce) {
    const std::string path = signed_installer("read_once", "mirelta");
    // Closes too: inotify merges an event with an unread identical one before it.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE), 0);
    EXPECT_TRUE(verify_installer_signature(path, signing_->root_pem()));
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            opens += (event->mask & IN_OPEN) != 0;
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(opens, 1);
}

// A genuine signature over a program alone says nothing of its version: such
// an installer could be offered as any version.
TEST_F(CodesignTest, ASignedInstallerThatNamesNoVersionIsRefused) {
    const std::string folder = dir_ + "/no_version";
    std::filesystem::create_directories(folder);
    const std::string content = folder + "/content";
    const std::string signature = folder + "/signature.der";
    write_file(content, TestSigning::marker_script());
    const std::string pki = "'" + signing_->dir() + "/mirelta";
    const std::string command = "openssl cms -sign -binary -outform DER -in '" + content +
                                "' -signer " + pki + ".pem' -inkey " + pki + ".key' -out '" +
                                signature + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string der = read_file(signature);
    std::string bytes = TestSigning::marker_script() + der;
    for (int i = 0; i < 4; ++i) bytes += char((der.size() >> (8 * i)) & 0xff);
    bytes += "VEMBASIG";
    const std::string path = folder + "/installer.sh";
    write_file(path, bytes);
    EXPECT_TRUE(verify_file_trust(path, signing_->root_pem()));
    EXPECT_TRUE(check_signer_name(path));
    std::string version = "untouched";
    EXPECT_FALSE(verify_installer_signature(path, signing_->root_pem(), &version));
    EXPECT_EQ(version, "untouched");
}

TEST_F(CodesignTest, OpensslReadsTheSignatureTheScriptWrites) {
    const std::string path = signed_installer("openssl", "mirelta");
    const std::string bytes = read_file(path);
    ASSERT_GT(bytes.size(), 12u);
    const auto* end = reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 12);
    const size_t length = end[0] | end[1] << 8 | end[2] << 16 | size_t(end[3]) << 24;
    ASSERT_EQ(bytes.compare(bytes.size() - 8, 8, "VEMBASIG"), 0);
    ASSERT_LT(length, bytes.size() - 12);
    const std::string payload = dir_ + "/openssl/payload";
    const std::string signature = dir_ + "/openssl/signature.der";
    write_file(payload, bytes.substr(0, bytes.size() - 12 - length));
    write_file(signature, bytes.substr(bytes.size() - 12 - length, length));
    EXPECT_EQ(read_file(payload), TestSigning::marker_script() + TestSigning::kNewerVersion +
                                      std::string("\x05\0\0\0", 4) + "VEMBAVER");
    const std::string command = "openssl cms -verify -binary -inform DER -in '" + signature +
                                "' -content '" + payload + "' -CAfile '" + signing_->dir() +
                                "/root.pem' -purpose any -out /dev/null 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(CodesignTest, ALaunchedInstallerGetsUpdateAndFailuresGiveShellCodes) {
    const std::string installer = signed_installer("launch", "mirelta");
    EXPECT_EQ(launch_detached(installer, "update"), 33);
    EXPECT_EQ(wait_for_marker(installer), "update");
    EXPECT_EQ(std::filesystem::status(installer).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    std::filesystem::create_directories(dir_ + "/noexec");
    const std::string text = dir_ + "/noexec/installer";
    write_file(text, "not a program\n");
    EXPECT_EQ(launch_detached(text, "update"), 11);
    EXPECT_EQ(launch_detached(dir_ + "/noexec/missing", "update"), 2);
}

}  // namespace
}  // namespace vemba::codesign
