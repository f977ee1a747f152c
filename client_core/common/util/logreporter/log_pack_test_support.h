// Shared by the log-pack and reporter tests: a private temporary folder, file
// helpers, shell commands for the openssl and gzip oracles, and RSA key pairs
// that openssl makes while the test runs (the tree holds no private key).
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

// Makes an RSA key pair in `dir` through openssl, as whoever receives logs
// would: key.pem (the private half, whose text goes to `privatePem`) and
// pub.pem (the public half, read into `publicKey`). False when openssl failed.
inline bool makeRsaKeyPair(const std::string& dir, LogPublicKey& publicKey, std::string& privatePem,
                           int bits = 1024) {
    const std::string pem = dir + "key.pem";
    if (shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
              " -pkeyopt rsa_keygen_pubexp:65537 -out " + pem + " 2>/dev/null") != 0 ||
        shell("openssl pkey -in " + pem + " -pubout -out " + dir + "pub.pem") != 0) {
        return false;
    }
    std::string modulus = shellOutput("openssl rsa -in " + pem + " -noout -modulus");
    if (modulus.rfind("Modulus=", 0) != 0) return false;
    while (!modulus.empty() && (modulus.back() == '\n' || modulus.back() == '\r')) {
        modulus.pop_back();
    }
    publicKey = {modulus.substr(8), "10001"};
    privatePem = readFile(pem);
    return true;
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
    void makeKeyPair() { ASSERT_TRUE(makeRsaKeyPair(dir_, publicKey_, privatePem_)); }

    std::string path(const std::string& name) const { return dir_ + name; }

    std::string dir_;
    LogPublicKey publicKey_;
    std::string privatePem_;
};

}  // namespace zindrok::logreporter::testing
