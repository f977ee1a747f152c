#include "client_core/common/util/logreporter/log_pack.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/private_file.h"

namespace zindrok::logreporter {

// The PEM text of the public key the build names (log_public_key.cpp, which
// CMake makes from VEMBA_LOG_PUBLIC_KEY).
extern const char kBuiltInLogKeyPem[];

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Bignum = std::unique_ptr<BIGNUM, BnFree>;

const char* errnoText() { return std::strerror(errno); }

// What is packed leaves the machine: a link at the log's name would send the
// file it names.
File openForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    File f(fd < 0 ? nullptr : ::fdopen(fd, "rb"));
    if (!f) {
        ZK_LOG_ERROR(logInternal, "cannot open %s: %s", path.c_str(), errnoText());
        if (fd >= 0) ::close(fd);
    }
    return f;
}

// A new file in place of whatever had the name, readable by its owner only.
int openPrivateForWriting(const std::string& path) {
    int fd = pr::open_private_file(path.c_str(), pr::private_file_start::fresh);
    if (fd < 0) ZK_LOG_ERROR(logInternal, "cannot create %s: %s", path.c_str(), errnoText());
    return fd;
}

File openPrivateFile(const std::string& path) {
    int fd = openPrivateForWriting(path);
    if (fd < 0) return nullptr;
    File f(::fdopen(fd, "wb"));
    if (!f) {
        ZK_LOG_ERROR(logInternal, "cannot write %s: %s", path.c_str(), errnoText());
        ::close(fd);
    }
    return f;
}

// Closes a written file; false when buffered bytes could not be written.
bool closeWritten(File& f, const std::string& path) {
    bool ok = std::fflush(f.get()) == 0 && !std::ferror(f.get());
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok) ZK_LOG_ERROR(logInternal, "cannot write %s: %s", path.c_str(), errnoText());
    return ok;
}

bool writeAll(std::FILE* f, const uint8_t* data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, f) == size;
}

Pkey publicKeyFrom(const LogPublicKey& key) {
    BIGNUM* raw_n = nullptr;
    BIGNUM* raw_e = nullptr;
    bool parsed = BN_hex2bn(&raw_n, key.modulusHex.c_str()) != 0;
    Bignum n(raw_n);
    parsed = BN_hex2bn(&raw_e, key.exponentHex.c_str()) != 0 && parsed;
    Bignum e(raw_e);
    if (!parsed) return nullptr;

    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (!bld) return nullptr;
    OSSL_PARAM* params = nullptr;
    if (OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get()) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get())) {
        params = OSSL_PARAM_BLD_to_param(bld);
    }
    OSSL_PARAM_BLD_free(bld);
    if (!params) return nullptr;

    EVP_PKEY* raw = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (ctx && EVP_PKEY_fromdata_init(ctx.get()) > 0) {
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params);
    }
    OSSL_PARAM_free(params);
    return Pkey(raw);
}

// The hexadecimal text of one of `key`'s numbers; empty when it has none.
std::string bignumHex(const EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return {};
    Bignum number(raw);
    char* hex = BN_bn2hex(number.get());
    if (!hex) return {};
    std::string text(hex);
    OPENSSL_free(hex);
    return text;
}

Pkey privateKeyFrom(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    Pkey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

// The context of one PKCS#1 v1.5 operation with `key`.
PkeyCtx rsaContext(EVP_PKEY* key, bool encrypt) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx) return nullptr;
    int ready = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
    if (ready <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        return nullptr;
    }
    return ctx;
}

const unsigned char* iv() { return reinterpret_cast<const unsigned char*>(kLogIvText); }

}  // namespace

bool readLogPublicKey(const std::string& pem, LogPublicKey& key) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return false;
    Pkey parsed(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!parsed || !EVP_PKEY_is_a(parsed.get(), "RSA") ||
        EVP_PKEY_get_size(parsed.get()) != static_cast<int>(kKeyBlockSize)) {
        ZK_LOG_ERROR(logInternal, "log key: not a PEM RSA public key of %zu bits",
                     kKeyBlockSize * 8);
        return false;
    }
    LogPublicKey read{bignumHex(parsed.get(), OSSL_PKEY_PARAM_RSA_N),
                      bignumHex(parsed.get(), OSSL_PKEY_PARAM_RSA_E)};
    if (read.modulusHex.empty() || read.exponentHex.empty()) return false;
    key = std::move(read);
    return true;
}

const LogPublicKey& builtInLogKey() {
    static const LogPublicKey key = [] {
        LogPublicKey built;
        readLogPublicKey(kBuiltInLogKeyPem, built);
        return built;
    }();
    return key;
}

bool makeKeyWords(uint32_t words[8]) {
    return RAND_bytes(reinterpret_cast<unsigned char*>(words), 8 * sizeof(uint32_t)) == 1;
}

LogCipher::LogCipher() : ctx_(EVP_CIPHER_CTX_new()) {}

LogCipher::~LogCipher() { EVP_CIPHER_CTX_free(ctx_); }

bool LogCipher::initEncrypt(uint8_t* keyBlock, const LogPublicKey& publicKey) {
    if (!ctx_) return false;
    uint32_t words[8];
    if (!makeKeyWords(words)) {
        ZK_LOG_ERROR(logInternal, "LogCipher: no random key");
        return false;
    }
    // The key is the words in memory order, each least significant byte first.
    unsigned char key[kAesKeySize];
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b)
            key[i * 4 + b] = static_cast<unsigned char>(words[i] >> (8 * b));
    }
    bool ok = false;
    Pkey rsa = publicKeyFrom(publicKey);
    PkeyCtx ctx = rsa ? rsaContext(rsa.get(), true) : nullptr;
    size_t wrapped = kKeyBlockSize;
    if (!ctx) {
        ZK_LOG_ERROR(logInternal, "LogCipher: unusable public key");
    } else if (EVP_PKEY_get_size(rsa.get()) != static_cast<int>(kKeyBlockSize) ||
               EVP_PKEY_encrypt(ctx.get(), keyBlock, &wrapped, key, sizeof key) <= 0 ||
               wrapped != kKeyBlockSize) {
        ZK_LOG_ERROR(logInternal, "LogCipher: cannot wrap the key");
    } else {
        ok = EVP_EncryptInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, key, iv()) == 1;
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(words, sizeof words);
    return ok;
}

bool LogCipher::initDecrypt(const uint8_t* keyBlock, const std::string& privateKeyPem) {
    if (!ctx_) return false;
    Pkey rsa = privateKeyFrom(privateKeyPem);
    PkeyCtx ctx = rsa ? rsaContext(rsa.get(), false) : nullptr;
    if (!ctx) {
        ZK_LOG_ERROR(logInternal, "LogCipher: unusable private key");
        return false;
    }
    unsigned char key[kKeyBlockSize];
    size_t size = sizeof key;
    bool ok =
        EVP_PKEY_decrypt(ctx.get(), key, &size, keyBlock, kKeyBlockSize) > 0 && size == kAesKeySize;
    if (!ok) {
        ZK_LOG_ERROR(logInternal, "LogCipher: cannot unwrap the key");
    } else {
        ok = EVP_DecryptInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, key, iv()) == 1;
    }
    OPENSSL_cleanse(key, sizeof key);
    return ok;
}

bool LogCipher::update(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
    if (!ctx_ || size > static_cast<size_t>(std::numeric_limits<int>::max() - kAesBlockSize)) {
        return false;
    }
    // An update gives at most the input plus what an earlier one held back.
    out.resize(size + kAesBlockSize);
    int produced = 0;
    if (EVP_CipherUpdate(ctx_, out.data(), &produced, in, static_cast<int>(size)) != 1) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(produced));
    return true;
}

bool LogCipher::final(std::vector<uint8_t>& out) {
    out.resize(kAesBlockSize);
    int produced = 0;
    if (!ctx_ || EVP_CipherFinal_ex(ctx_, out.data(), &produced) != 1) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(produced));
    return true;
}

bool packLogFile(const std::string& source, const std::string& destination, bool encrypt,
                 const LogPublicKey& publicKey) {
    File in = openForReading(source);
    if (!in) return false;
    const std::string target = encrypt ? destination + ".tmp" : destination;
    int fd = openPrivateForWriting(target);
    if (fd < 0) return false;
    gzFile gz = gzdopen(fd, "wb");
    if (!gz) {
        ZK_LOG_ERROR(logInternal, "packLogFile: cannot start gzip on %s", target.c_str());
        ::close(fd);
        ::unlink(target.c_str());
        return false;
    }

    std::vector<uint8_t> chunk(kChunkSize);
    bool ok = true;
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0) {
        if (gzwrite(gz, chunk.data(), static_cast<unsigned>(got)) != static_cast<int>(got)) {
            int code = 0;
            ZK_LOG_ERROR(logInternal, "packLogFile: gzip write to %s failed: %s", target.c_str(),
                         gzerror(gz, &code));
            ok = false;
            break;
        }
    }
    if (ok && std::ferror(in.get())) {
        ZK_LOG_ERROR(logInternal, "packLogFile: cannot read %s", source.c_str());
        ok = false;
    }
    in.reset();
    // Closing writes the last deflate block and the trailer.
    if (gzclose(gz) != Z_OK && ok) {
        ZK_LOG_ERROR(logInternal, "packLogFile: cannot finish the gzip stream %s", target.c_str());
        ok = false;
    }
    if (!encrypt) return ok;
    if (ok) ok = encryptLogFile(target, destination, publicKey);
    ::unlink(target.c_str());
    return ok;
}

bool encryptLogFile(const std::string& source, const std::string& destination,
                    const LogPublicKey& publicKey) {
    File in = openForReading(source);
    if (!in) return false;
    File out = openPrivateFile(destination);
    if (!out) return false;

    LogCipher cipher;
    uint8_t header[kPackedHeaderSize];
    if (!cipher.initEncrypt(header, publicKey)) return false;

    // The length field holds 32 bits: a larger stream cannot be described.
    if (fseeko(in.get(), 0, SEEK_END) != 0) return false;
    off_t size = ftello(in.get());
    if (size < 0 || fseeko(in.get(), 0, SEEK_SET) != 0) return false;
    if (static_cast<uint64_t>(size) > std::numeric_limits<uint32_t>::max()) {
        ZK_LOG_ERROR(logInternal, "encryptLogFile: %s is too large (%lld bytes)", source.c_str(),
                     static_cast<long long>(size));
        return false;
    }
    for (size_t b = 0; b < kLengthFieldSize; ++b) {
        header[kKeyBlockSize + b] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * b));
    }
    bool ok = writeAll(out.get(), header, sizeof header);

    std::vector<uint8_t> chunk(kChunkSize);
    std::vector<uint8_t> produced;
    bool any = false;
    size_t got;
    while (ok && (got = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0) {
        any = true;
        ok = cipher.update(chunk.data(), got, produced) &&
             writeAll(out.get(), produced.data(), produced.size());
    }
    if (ok && std::ferror(in.get())) {
        ZK_LOG_ERROR(logInternal, "encryptLogFile: cannot read %s", source.c_str());
        ok = false;
    }
    if (ok && !any) {
        ZK_LOG_ERROR(logInternal, "encryptLogFile: %s is empty", source.c_str());
        ok = false;
    }
    if (ok) ok = cipher.final(produced) && writeAll(out.get(), produced.data(), produced.size());
    return closeWritten(out, destination) && ok;
}

bool decryptLogFile(const std::string& source, const std::string& destination,
                    const std::string& privateKeyPem) {
    File in = openForReading(source);
    if (!in) return false;
    File out = openPrivateFile(destination);
    if (!out) return false;

    uint8_t header[kPackedHeaderSize];
    if (std::fread(header, 1, sizeof header, in.get()) != sizeof header) {
        ZK_LOG_ERROR(logInternal, "decryptLogFile: %s is too short", source.c_str());
        return false;
    }
    uint64_t length = 0;
    for (size_t b = 0; b < kLengthFieldSize; ++b) {
        length |= static_cast<uint64_t>(header[kKeyBlockSize + b]) << (8 * b);
    }
    LogCipher cipher;
    if (!cipher.initDecrypt(header, privateKeyPem)) return false;

    uint64_t written = 0;
    bool ok = true;
    // Writes what was produced, but never past L bytes in all.
    auto writeBounded = [&](const std::vector<uint8_t>& bytes) {
        uint64_t room = length - written;
        size_t n = bytes.size() < room ? bytes.size() : static_cast<size_t>(room);
        written += n;
        return writeAll(out.get(), bytes.data(), n);
    };

    std::vector<uint8_t> chunk(kChunkSize);
    std::vector<uint8_t> produced;
    bool any = false;
    size_t got;
    while (ok && (got = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0) {
        any = true;
        ok = cipher.update(chunk.data(), got, produced) && writeBounded(produced);
    }
    if (ok && (std::ferror(in.get()) || !any)) {
        ZK_LOG_ERROR(logInternal, "decryptLogFile: no ciphertext in %s", source.c_str());
        ok = false;
    }
    if (ok && !cipher.final(produced)) {
        ZK_LOG_ERROR(logInternal, "decryptLogFile: %s fails its padding check", source.c_str());
        ok = false;
    }
    if (ok) ok = writeBounded(produced);
    if (ok && written != length) {
        ZK_LOG_ERROR(logInternal, "decryptLogFile: %s holds %llu of %llu bytes", source.c_str(),
                     static_cast<unsigned long long>(written),
                     static_cast<unsigned long long>(length));
        ok = false;
    }
    return closeWritten(out, destination) && ok;
}

}  // namespace zindrok::logreporter
