// Shared by the log-pack and reporter tests: a private temporary folder, file
// helpers, shell commands for the openssl and gzip oracles, and an RSA key
// pair made by openssl for the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/common/util/logreporter/log_pack.h"

namespace zindrok::logreporter::testing {

using storage_test::readFile;
using storage_test::writeFile;

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

inline unsigned modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// Log-like text: numbered lines with words from a seeded generator, so it
// compresses about as a real log does.
inline std::string logText(size_t size, unsigned seed = 1) {
    static const char* const kWords[] = {"jingle",    "network", "send",     "receive", "stanza",
                                         "candidate", "timeout", "presence", "0x1f",    "ok"};
    std::mt19937 gen(seed);
    std::string text;
    for (int line = 1; text.size() < size; ++line) {
        text += "2026-01-01 00:00:00.000 DEBUG [" + std::to_string(line) + "] ";
        for (int w = 0; w < 8; ++w) text += std::string(kWords[gen() % 10]) + " ";
        text += "\n";
    }
    text.resize(size);
    return text;
}

inline std::string randomBytes(size_t size, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(gen());
    return bytes;
}

// Runs a shell command; its exit status (-1 when it did not run).
inline int shell(const std::string& command) {
    int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The standard output of a shell command.
inline std::string shellOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A fresh folder under /tmp, removed at the end; the oracles must be present.
class PackFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string root = "/tmp/vemba_logpack_XXXXXX";
        ASSERT_NE(mkdtemp(root.data()), nullptr);
        dir_ = root + "/";
        ASSERT_EQ(shell("command -v openssl >/dev/null && command -v gzip >/dev/null"), 0)
            << "the openssl and gzip tools are needed (tools/deps/logreporter.txt)";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Makes a 1024-bit key pair with e = 65537 through openssl: the private
    // half as PEM text, the public half as modulus and exponent.
    void makeKeyPair() {
        const std::string pem = path("key.pem");
        ASSERT_EQ(shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 "
                        "-pkeyopt rsa_keygen_pubexp:65537 -out " +
                        pem + " 2>/dev/null"),
                  0);
        ASSERT_EQ(shell("openssl pkey -in " + pem + " -pubout -out " + path("pub.pem")), 0);
        std::string modulus = shellOutput("openssl rsa -in " + pem + " -noout -modulus");
        ASSERT_EQ(modulus.rfind("Modulus=", 0), 0u) << modulus;
        while (!modulus.empty() && (modulus.back() == '\n' || modulus.back() == '\r')) {
            modulus.pop_back();
        }
        publicKey_ = {modulus.substr(8), "10001"};
        privatePem_ = readFile(pem);
    }

    std::string path(const std::string& name) const { return dir_ + name; }

    std::string dir_;
    LogPublicKey publicKey_;
    std::string privatePem_;
};

}  // namespace zindrok::logreporter::testing
