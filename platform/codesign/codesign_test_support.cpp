#include "platform/codesign/codesign_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vemba::codesign::test {

namespace {

std::string shell_quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

TestSigning::TestSigning(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    const std::string command = std::string(VEMBA_MAKE_TEST_PKI) + " " + shell_quoted(dir_);
    EXPECT_EQ(std::system(command.c_str()), 0) << "cannot make the test certificates: " << command;
}

std::string TestSigning::root_pem() const { return read_file(dir_ + "/root.pem"); }

void TestSigning::sign(const std::string& signer, const std::string& payload,
                       const std::string& out, const std::string& version) const {
    const std::string input = out + ".payload";
    write_file(input, payload);
    const std::string command =
        std::string(VEMBA_SIGN_INSTALLER) + " " + shell_quoted(dir_ + "/" + signer + ".pem") + " " +
        shell_quoted(dir_ + "/" + signer + ".key") + " " + shell_quoted(version) + " " +
        shell_quoted(input) + " " + shell_quoted(out);
    EXPECT_EQ(std::system(command.c_str()), 0) << "cannot sign: " << command;
    std::filesystem::remove(input);
}

std::string TestSigning::marker_script() {
    return "#!/bin/sh\nprintf '%s' \"$*\" > \"$(dirname \"$0\")/marker\"\nexit 0\n";
}

}  // namespace vemba::codesign::test
