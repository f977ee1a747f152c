// Checking and starting a downloaded installer.
//
// A signed installer is the signed content followed by a detached DER CMS
// SignedData over it, the CMS length as a little-endian 32-bit number and the
// 8 bytes "VEMBASIG". The signed content is the program followed by the
// version it installs, that version's length (little-endian 32-bit) and the
// 8 bytes "VEMBAVER" (tools/sign-installer.sh writes it all).
#pragma once

#include <cstddef>
#include <string>

namespace vemba::codesign {

// The only publisher whose installers the client starts.
inline constexpr const char* kPublisherName = "Mirelta, Inc.";
// Files above this size are not read (nor downloaded).
inline constexpr long long kMaxInstallerBytes = 512LL * 1024 * 1024;
// A longer signed version text is no version.
inline constexpr size_t kMaxSignedVersionBytes = 32;

// The release root compiled into the client (PEM).
const std::string& pinned_release_root();

// True when the file's signature verifies against `root_pem` alone: chain to
// that root, validity at the process clock's time, the signer certificate
// allowed for code signing, no revocation check.
bool verify_file_trust(const std::string& path, const std::string& root_pem);
// True when the signer certificate's simple display name (the first of CN,
// OU, O, e-mail) is exactly kPublisherName.
bool check_signer_name(const std::string& path);
// Both checks on one read of the file, the second only when the first holds,
// and the signed content must name its version (printable, at most
// kMaxSignedVersionBytes), which goes to `*signed_version` when given.
bool verify_installer_signature(const std::string& path, const std::string& root_pem,
                                std::string* signed_version = nullptr);

// Starts `path` (made 0700 first) in a session of its own, so that it outlives
// the caller, with the single argument `argument`. Returns 33 when started,
// otherwise the shell-style code of the failure: ENOENT 2, EACCES 5,
// ENOMEM 8, ENOEXEC 11, any other 0.
int launch_detached(const std::string& path, const std::string& argument);

}  // namespace vemba::codesign
