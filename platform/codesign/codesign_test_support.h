// Signed installers for tests: a private certificate tree made with openssl
// and installers signed by tools/sign-installer.sh.
#pragma once

#include <string>

namespace vemba::codesign::test {

class TestSigning {
  public:
    // Makes the certificates of make_test_pki.sh in `dir` (created); a failure
    // fails the test.
    explicit TestSigning(const std::string& dir);

    // The root the good installers chain to.
    std::string root_pem() const;
    // Signs `payload` as an installer of `version` with the certificate
    // `signer` of make_test_pki.sh ("mirelta", "other", "untrusted",
    // "no_code_signing", "expired") and writes the signed installer to `out`.
    void sign(const std::string& signer, const std::string& payload, const std::string& out,
              const std::string& version = kNewerVersion) const;
    // Newer than any client built from this tree.
    static constexpr const char* kNewerVersion = "9.0.0";
    // The shell-script installer: it writes its arguments to
    // <its folder>/marker.
    static std::string marker_script();

    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace vemba::codesign::test
