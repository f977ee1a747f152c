// The packed log file: a log is gzipped, then encrypted with AES-256-CBC
// under a fresh key that only the holder of the private half of a fixed RSA
// key pair can unwrap. The client carries only the public half, built in from
// the PEM file the build names (VEMBA_LOG_PUBLIC_KEY); the private half stays
// with whoever receives logs (the logpack tool's unpack).
//
// Layout (numbers little-endian):
//   0    128  the AES key, RSA-encrypted with PKCS#1 v1.5 padding (1024-bit key)
//   128  4    L: the length of the gzip stream that was encrypted
//   132  ...  the gzip stream under AES-256-CBC with kLogIv, PKCS#7 padding
//
// Every routine streams in kChunkSize pieces, so any size packs in fixed
// memory. Files written here are created with mode 0600: a log may hold
// personal data.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zindrok::logreporter {

inline constexpr size_t kKeyBlockSize = 128;
inline constexpr size_t kLengthFieldSize = 4;
inline constexpr size_t kPackedHeaderSize = kKeyBlockSize + kLengthFieldSize;
inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kChunkSize = 20480;
// The IV is the first 16 characters of this text, the same for every file.
inline constexpr char kLogIvText[] = "PX~BELVA~&%=~:<]PX.BELVA.&%=~:<]";

// The public half of an RSA key: modulus and exponent as hexadecimal text.
struct LogPublicKey {
    std::string modulusHex;
    std::string exponentHex;
};

// The public half of the pair that the logs are packed for; empty (and
// logged) when the built-in PEM text is not a fit key, so nothing packs.
const LogPublicKey& builtInLogKey();

// Reads a PEM public key; false (and logged) unless it is an RSA key of
// kKeyBlockSize bytes (1024 bits), the only size the key block holds.
bool readLogPublicKey(const std::string& pem, LogPublicKey& key);

// Fills the eight words of an AES key from the system's random source; false
// when it has no randomness to give.
bool makeKeyWords(uint32_t words[8]);

// One AES-256-CBC cipher context, set up for encrypting with a fresh wrapped
// key or for decrypting with a key unwrapped by the private half.
class LogCipher {
  public:
    LogCipher();
    ~LogCipher();
    LogCipher(const LogCipher&) = delete;
    LogCipher& operator=(const LogCipher&) = delete;

    // Makes a key, wraps it into `keyBlock` (kKeyBlockSize bytes) with the
    // public key and sets the context up for encryption.
    bool initEncrypt(uint8_t* keyBlock, const LogPublicKey& publicKey = builtInLogKey());
    // Unwraps the key of `keyBlock` with the private key (PEM text) and sets
    // the context up for decryption.
    bool initDecrypt(const uint8_t* keyBlock, const std::string& privateKeyPem);
    // `out` is replaced by the bytes this input produces.
    bool update(const uint8_t* in, size_t size, std::vector<uint8_t>& out);
    // `out` is replaced by the last block (padding added or checked).
    bool final(std::vector<uint8_t>& out);

  private:
    EVP_CIPHER_CTX* ctx_;
};

// Gzips `source` into `destination`; with `encrypt`, gzips into
// destination + ".tmp" and encrypts that into `destination`, deleting the
// ".tmp" file in any case. False on any read, write or cipher error.
bool packLogFile(const std::string& source, const std::string& destination, bool encrypt,
                 const LogPublicKey& publicKey = builtInLogKey());
// Writes the packed layout for the bytes of `source` (normally a gzip
// stream). An empty source gives false.
bool encryptLogFile(const std::string& source, const std::string& destination,
                    const LogPublicKey& publicKey = builtInLogKey());
// Reads the packed layout back: true only when the whole stream of L bytes
// came out and its last block passed the padding check. Never writes more
// than L bytes.
bool decryptLogFile(const std::string& source, const std::string& destination,
                    const std::string& privateKeyPem);

}  // namespace zindrok::logreporter
