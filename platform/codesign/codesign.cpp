#include "platform/codesign/codesign.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"

extern char** environ;

namespace vemba::codesign {

namespace {

constexpr char kTrailerMagic[] = "VEMBASIG";
constexpr size_t kMagicBytes = 8;
constexpr size_t kTrailerBytes = 4 + kMagicBytes;

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void free_cert_stack(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }
using CertStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), free_cert_stack>>;

// The payload and its signature, as they sit in a signed installer.
struct SignedFile {
    std::string bytes;
    size_t payload_size = 0;
    size_t signature_size = 0;
};

void log_openssl_errors(const char* function) {
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof(text));
        ZK_LOG_ERROR(win_ui, "%s: %s", function, text);
    }
}

std::optional<SignedFile> read_signed_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ZK_LOG_ERROR(win_ui, "read_signed_file: cannot open %s: %s", path.c_str(),
                     std::strerror(errno));
        return std::nullopt;
    }
    struct stat info;
    SignedFile file;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxInstallerBytes;
    if (ok) {
        file.bytes.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (ok && done < file.bytes.size()) {
            const ssize_t n = read(fd, file.bytes.data() + done, file.bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
    }
    close(fd);
    if (!ok) {
        ZK_LOG_ERROR(win_ui, "read_signed_file: %s is not a readable installer", path.c_str());
        return std::nullopt;
    }
    const std::string& bytes = file.bytes;
    if (bytes.size() < kTrailerBytes ||
        bytes.compare(bytes.size() - kMagicBytes, kMagicBytes, kTrailerMagic) != 0) {
        ZK_LOG_ERROR(win_ui, "read_signed_file: %s carries no signature", path.c_str());
        return std::nullopt;
    }
    const auto* length_bytes =
        reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - kTrailerBytes);
    const uint32_t length = uint32_t(length_bytes[0]) | uint32_t(length_bytes[1]) << 8 |
                            uint32_t(length_bytes[2]) << 16 | uint32_t(length_bytes[3]) << 24;
    // The length must point inside the file.
    if (length == 0 || length > bytes.size() - kTrailerBytes) {
        ZK_LOG_ERROR(win_ui, "read_signed_file: %s has a signature length %u outside the file",
                     path.c_str(), length);
        return std::nullopt;
    }
    file.signature_size = length;
    file.payload_size = bytes.size() - kTrailerBytes - length;
    return file;
}

CmsPtr parse_signature(const SignedFile& file) {
    BioPtr in(BIO_new_mem_buf(file.bytes.data() + file.payload_size,
                              static_cast<int>(file.signature_size)));
    CmsPtr cms(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        log_openssl_errors("parse_signature");
        ZK_LOG_ERROR(win_ui, "parse_signature: the signature is not a CMS SignedData");
        return nullptr;
    }
    return cms;
}

// The certificate of the first signer, found by its issuer and serial number.
X509Ptr first_signer_certificate(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) < 1) return nullptr;
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
    CertStackPtr certs(CMS_get1_certs(cms));
    if (!certs) return nullptr;
    for (int i = 0; i < sk_X509_num(certs.get()); ++i) {
        X509* cert = sk_X509_value(certs.get(), i);
        if (CMS_SignerInfo_cert_cmp(signer, cert) == 0) {
            X509_up_ref(cert);
            return X509Ptr(cert);
        }
    }
    return nullptr;
}

std::string simple_display_name(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                    NID_pkcs9_emailAddress}) {
        const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index < 0) continue;
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(
            &utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
        if (length < 0) return "";
        std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
        OPENSSL_free(utf8);
        return name;
    }
    return "";
}

StorePtr store_with_root(const std::string& root_pem) {
    BioPtr in(BIO_new_mem_buf(root_pem.data(), static_cast<int>(root_pem.size())));
    X509Ptr root(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    StorePtr store(X509_STORE_new());
    if (!root || !store || X509_STORE_add_cert(store.get(), root.get()) != 1) {
        log_openssl_errors("store_with_root");
        return nullptr;
    }
    X509_VERIFY_PARAM* param = X509_STORE_get0_param(store.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(zindrok::pr::wall_ms() / 1000));
    return store;
}

int shell_code(int error) {
    switch (error) {
        case ENOENT:
            return 2;
        case EACCES:
            return 5;
        case ENOMEM:
            return 8;
        case ENOEXEC:
            return 11;
        default:
            return 0;
    }
}

}  // namespace

namespace {

// The signature verifies over the payload with a chain to the root, and its
// signer may sign code.
bool signature_trusted(const SignedFile& file, CMS_ContentInfo* cms, const std::string& root_pem,
                       const std::string& path) {
    StorePtr store = store_with_root(root_pem);
    if (!store) return false;
    // Behind a buffering filter: CMS_verify copies a bare memory BIO into one
    // of its own, which OpenSSL 3.0 leaks when the signature names a digest
    // it does not know.
    BioPtr memory(BIO_new_mem_buf(file.bytes.data(), static_cast<int>(file.payload_size)));
    BioPtr content(memory ? BIO_new(BIO_f_buffer()) : nullptr);
    if (content) BIO_push(content.get(), memory.release());
    if (!content ||
        CMS_verify(cms, nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1) {
        log_openssl_errors("verify_file_trust");
        ZK_LOG_ERROR(win_ui, "verify_file_trust: the signature of %s does not verify",
                     path.c_str());
        return false;
    }
    // Purpose "any" lets the chain through; the signer must be a code signer.
    X509Ptr signer = first_signer_certificate(cms);
    if (!signer || (X509_get_extension_flags(signer.get()) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(signer.get()) & XKU_CODE_SIGN) == 0) {
        ZK_LOG_ERROR(win_ui, "verify_file_trust: the signer of %s may not sign code", path.c_str());
        return false;
    }
    return true;
}

bool signer_is_publisher(CMS_ContentInfo* cms, const std::string& path) {
    X509Ptr signer = cms ? first_signer_certificate(cms) : nullptr;
    if (!signer) {
        ZK_LOG_ERROR(win_ui, "check_signer_name: no signer certificate in %s", path.c_str());
        return false;
    }
    const std::string name = simple_display_name(signer.get());
    const bool matches = name == kPublisherName;
    if (!matches) ZK_LOG_ERROR(win_ui, "check_signer_name: signed by \"%s\"", name.c_str());
    return matches;
}

}  // namespace

bool verify_file_trust(const std::string& path, const std::string& root_pem) {
    const std::optional<SignedFile> file = read_signed_file(path);
    if (!file) return false;
    CmsPtr cms = parse_signature(*file);
    return cms && signature_trusted(*file, cms.get(), root_pem, path);
}

bool check_signer_name(const std::string& path) {
    const std::optional<SignedFile> file = read_signed_file(path);
    if (!file) return false;
    CmsPtr cms = parse_signature(*file);
    return signer_is_publisher(cms.get(), path);
}

// One read for both checks: the bytes whose signature verified are the
// bytes whose signer is named, whatever happens to the file meanwhile.
bool verify_installer_signature(const std::string& path, const std::string& root_pem) {
    const std::optional<SignedFile> file = read_signed_file(path);
    if (!file) return false;
    CmsPtr cms = parse_signature(*file);
    return cms && signature_trusted(*file, cms.get(), root_pem, path) &&
           signer_is_publisher(cms.get(), path);
}

int launch_detached(const std::string& path, const std::string& argument) {
    if (chmod(path.c_str(), 0700) != 0) {
        const int error = errno;
        ZK_LOG_ERROR(win_ui, "launch_detached: chmod %s: %s", path.c_str(), std::strerror(error));
        return shell_code(error);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string program = path;
    std::string parameter = argument;
    char* argv[] = {program.data(), parameter.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        ZK_LOG_ERROR(win_ui, "launch_detached: cannot start %s: %s", path.c_str(),
                     std::strerror(error));
        return shell_code(error);
    }
    ZK_LOG_INFO(win_ui, "launch_detached: started %s (pid %d)", path.c_str(),
                static_cast<int>(pid));
    return 33;
}

}  // namespace vemba::codesign
