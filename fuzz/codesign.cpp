// The signature trailer of a downloaded installer: the payload, a detached
// DER CMS signature, its length (32 bits, least significant byte first) and
// "VEMBASIG"; the signed content ends with the version it installs, its
// length and "VEMBAVER". Properties: an installer passes only when both
// checks pass on its one read, and then names its version; one that verifies
// stops verifying when a byte of its payload changes; nothing verifies
// against the release root compiled into the client (the fuzzer has no key
// of it).
//
// Input: a 16-bit big-endian length, that many bytes of a root certificate
// (PEM) to trust, then the installer file's bytes.
#include "platform/codesign/codesign.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_support.h"

namespace {

struct Setup {
    std::string path;
    Setup() {
        fuzz::QuietLogging();
        char folder[] = "/tmp/vemba-fuzz-codesign-XXXXXX";
        folder_ = mkdtemp(folder);
        path = folder_ + "/installer";
    }
    ~Setup() {
        ::unlink(path.c_str());
        ::rmdir(folder_.c_str());
    }
    std::string folder_;
};

void Write(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 2) return 0;
    const size_t root_length = std::min<size_t>(size_t{data[0]} << 8 | data[1], size - 2);
    const std::string root(reinterpret_cast<const char*>(data + 2), root_length);
    std::string file(reinterpret_cast<const char*>(data + 2 + root_length), size - 2 - root_length);
    Write(setup.path, file);

    namespace cs = vemba::codesign;
    FUZZ_CHECK(!cs::verify_file_trust(setup.path, cs::pinned_release_root()),
               "verified against the release root");
    const bool trusted = cs::verify_file_trust(setup.path, root);
    const bool named = cs::check_signer_name(setup.path);
    // The combined check also wants the signed content to name its version.
    std::string version;
    const bool installable = cs::verify_installer_signature(setup.path, root, &version);
    FUZZ_CHECK(!installable || (trusted && named), "the combined check passes a part that fails");
    FUZZ_CHECK(installable == !version.empty(), "a passing installer without its version");
    if (!trusted) return 0;
    // The length and the magic: the payload is what comes before the signature.
    const auto* tail = reinterpret_cast<const uint8_t*>(file.data() + file.size() - 12);
    const size_t signature =
        size_t{tail[0]} | size_t{tail[1]} << 8 | size_t{tail[2]} << 16 | size_t{tail[3]} << 24;
    const size_t payload = file.size() - 12 - signature;
    if (payload == 0) return 0;
    file[payload / 2] = static_cast<char>(file[payload / 2] ^ 0x01);
    Write(setup.path, file);
    FUZZ_CHECK(!cs::verify_file_trust(setup.path, root), "a changed payload still verifies");
    return 0;
}
