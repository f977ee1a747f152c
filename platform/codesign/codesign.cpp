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

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"

extern char** environ;

namespace vemba::codesign {

namespace {

constexpr char kTrailerMagic[] = "VEMBASIG";
constexpr char kVersionMagic[] = "VEMBAVER";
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

// A signature, with the certificates it carries, is far below this.
constexpr uint32_t kMaxSignatureBytes = 1024 * 1024;

// A signed installer, open: the signed content stays in the file (it may be
// hundreds of megabytes) and is read from this one descriptor as it is
// checked; the signature is read into memory.
struct SignedFile {
    SignedFile() = default;
    SignedFile(SignedFile&& other) noexcept
        : fd(std::exchange(other.fd, -1)),
          content_size(other.content_size),
          signature(std::move(other.signature)) {}
    SignedFile& operator=(SignedFile&&) = delete;
    ~SignedFile() {
        if (fd >= 0) close(fd);
    }

    int fd = -1;
    off_t content_size = 0;
    std::string signature;
};

uint32_t read_le32(const char* at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

// Exactly `size` bytes at `offset`; false on a read error or a short file.
bool read_exactly(int fd, off_t offset, char* out, size_t size) {
    while (size > 0) {
        const ssize_t n = pread(fd, out, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void log_openssl_errors(const char* function) {
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof(text));
        ZK_LOG_ERROR(win_ui, "%s: %s", function, text);
    }
}

std::optional<SignedFile> read_signed_file(const std::string& path) {
    SignedFile file;
    file.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file.fd < 0) {
        ZK_LOG_ERROR(win_ui, "read_signed_file: cannot open %s: %s", path.c_str(),
                     std::strerror(errno));
        return std::nullopt;
    }
    struct stat info;
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxInstallerBytes) {
        ZK_LOG_ERROR(win_ui, "read_signed_file: %s is not a readable installer", path.c_str());
        return std::nullopt;
    }
    const off_t size = info.st_size;
    char trailer[kTrailerBytes];
    if (size < static_cast<off_t>(kTrailerBytes) ||
        !read_exactly(file.fd, size - kTrailerBytes, trailer, kTrailerBytes) ||
        std::memcmp(trailer + 4, kTrailerMagic, kMagicBytes) != 0) {
        ZK_LOG_ERROR(win_ui, "read_signed_file: %s carries no signature", path.c_str());
        return std::nullopt;
    }
    const uint32_t length = read_le32(trailer);
    // The length must point inside the file.
    if (length == 0 || length > kMaxSignatureBytes ||
        length > static_cast<uint64_t>(size) - kTrailerBytes) {
        ZK_LOG_ERROR(win_ui, "read_signed_file: %s has a signature length %u outside the file",
                     path.c_str(), length);
        return std::nullopt;
    }
    file.content_size = size - static_cast<off_t>(kTrailerBytes) - length;
    file.signature.resize(length);
    if (!read_exactly(file.fd, file.content_size, file.signature.data(), length)) {
        ZK_LOG_ERROR(win_ui, "read_signed_file: %s is not a readable installer", path.c_str());
        return std::nullopt;
    }
    return file;
}

// The last bytes of the signed content: where its version is.
constexpr size_t kContentTailBytes = kMaxSignedVersionBytes + kTrailerBytes;

// A source BIO over the signed content of an open installer: bytes
// [0, content_size) of its descriptor, read with pread as OpenSSL asks. It
// keeps the content's last bytes as they pass, so that the version read is
// the version digested.
struct ContentReader {
    int fd = -1;
    off_t at = 0;
    off_t end = 0;
    char tail[kContentTailBytes];
    size_t tail_size = 0;
    bool tail_read = false;
};

int content_read(BIO* bio, char* out, int size) {
    auto* reader = static_cast<ContentReader*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (reader->at >= reader->end || size <= 0) return 0;
    const size_t wanted = static_cast<size_t>(std::min<off_t>(size, reader->end - reader->at));
    ssize_t n;
    do {
        n = pread(reader->fd, out, wanted, reader->at);
    } while (n < 0 && errno == EINTR);
    // A file that ends early is an error, not the end of the content.
    if (n <= 0) return -1;
    const off_t tail_start = reader->end - static_cast<off_t>(reader->tail_size);
    const off_t from = std::max(reader->at, tail_start);
    if (from < reader->at + n)
        std::memcpy(reader->tail + (from - tail_start), out + (from - reader->at),
                    static_cast<size_t>(reader->at + n - from));
    reader->at += n;
    reader->tail_read = reader->at >= reader->end;
    return static_cast<int>(n);
}

long content_ctrl(BIO* bio, int command, long, void*) {
    auto* reader = static_cast<ContentReader*>(BIO_get_data(bio));
    switch (command) {
        case BIO_CTRL_EOF:
            return reader->at >= reader->end;
        case BIO_CTRL_FLUSH:
            return 1;
        default:
            return 0;
    }
}

const BIO_METHOD* content_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "installer content");
        if (m != nullptr) {
            BIO_meth_set_read(m, content_read);
            BIO_meth_set_ctrl(m, content_ctrl);
        }
        return m;
    }();
    return method;
}

BioPtr content_bio(const SignedFile& file, ContentReader* reader) {
    reader->fd = file.fd;
    reader->at = 0;
    reader->end = file.content_size;
    reader->tail_size = static_cast<size_t>(std::min<off_t>(kContentTailBytes, file.content_size));
    reader->tail_read = false;
    const BIO_METHOD* method = content_method();
    BioPtr bio(method != nullptr ? BIO_new(method) : nullptr);
    if (!bio) return nullptr;
    BIO_set_data(bio.get(), reader);
    BIO_set_init(bio.get(), 1);
    return bio;
}

CmsPtr parse_signature(const SignedFile& file) {
    BioPtr in(BIO_new_mem_buf(file.signature.data(), static_cast<int>(file.signature.size())));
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

// The signature verifies over the signed content with a chain to the root, and its
// signer may sign code.
bool signature_trusted(const SignedFile& file, CMS_ContentInfo* cms, const std::string& root_pem,
                       const std::string& path, ContentReader* reader) {
    StorePtr store = store_with_root(root_pem);
    if (!store) return false;
    // Read from the file as it is digested (a memory BIO, besides holding the
    // whole installer, would be copied by CMS_verify into one of its own,
    // which OpenSSL 3.0 leaks when the signature names an unknown digest).
    BioPtr content = content_bio(file, reader);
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

// The version at the end of the signed content; nullopt when it names none.
// The version at the end of the digested content; nullopt when it names none.
std::optional<std::string> signed_version_of(const ContentReader& content,
                                             const std::string& path) {
    const char* end = content.tail + content.tail_size;
    if (!content.tail_read || content.tail_size < kTrailerBytes ||
        std::memcmp(end - kMagicBytes, kVersionMagic, kMagicBytes) != 0) {
        ZK_LOG_ERROR(win_ui, "signed_version_of: the signed content of %s names no version",
                     path.c_str());
        return std::nullopt;
    }
    const uint32_t length = read_le32(end - kTrailerBytes);
    if (length == 0 || length > content.tail_size - kTrailerBytes) {
        ZK_LOG_ERROR(win_ui, "signed_version_of: %s has a version length %u", path.c_str(), length);
        return std::nullopt;
    }
    std::string version(end - kTrailerBytes - length, length);
    for (char c : version) {
        if (c <= ' ' || c > '~') {
            ZK_LOG_ERROR(win_ui, "signed_version_of: the version of %s is not printable",
                         path.c_str());
            return std::nullopt;
        }
    }
    return version;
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
    ContentReader content;
    return cms && signature_trusted(*file, cms.get(), root_pem, path, &content);
}

bool check_signer_name(const std::string& path) {
    const std::optional<SignedFile> file = read_signed_file(path);
    if (!file) return false;
    CmsPtr cms = parse_signature(*file);
    return signer_is_publisher(cms.get(), path);
}

// One read for all checks: the signature that verified is the one whose
// signer is named, and the version is taken from the bytes it was verified
// over, whatever happens to the file meanwhile.
bool verify_installer_signature(const std::string& path, const std::string& root_pem,
                                std::string* signed_version) {
    const std::optional<SignedFile> file = read_signed_file(path);
    if (!file) return false;
    CmsPtr cms = parse_signature(*file);
    ContentReader content;
    if (!cms || !signature_trusted(*file, cms.get(), root_pem, path, &content) ||
        !signer_is_publisher(cms.get(), path))
        return false;
    std::optional<std::string> version = signed_version_of(content, path);
    if (!version) return false;
    ZK_LOG_INFO(win_ui, "verify_installer_signature: %s installs version %s", path.c_str(),
                version->c_str());
    if (signed_version != nullptr) *signed_version = std::move(*version);
    return true;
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
