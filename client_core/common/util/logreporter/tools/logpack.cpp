// logpack pack|encrypt IN OUT [PUBLIC.pem]: packs a log as the client does
// (pack: gzip then encrypt; encrypt: encrypt IN as it is) for the public key
// built into the client, or for the one in PUBLIC.pem.
// logpack unpack KEY.pem IN OUT: unpacks a received file with the private half
// in KEY.pem, which whoever receives logs keeps outside the source tree (the
// result of a packed log is its gzip stream; gunzip it to read the log).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_core/common/util/logreporter/log_pack.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: logpack pack|encrypt IN OUT [PUBLIC.pem]\n"
                 "       logpack unpack KEY.pem IN OUT\n");
    return 2;
}

bool readFile(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return usage();
    const std::string command = argv[1];
    const bool packing = command == "pack" || command == "encrypt";
    if (!packing && (command != "unpack" || argc != 5)) return usage();
    zindrok::log::initialize([](const std::string& key) {
        return key == "log.config" ? std::string("writer=stderr,all=error") : std::string();
    });
    bool ok = false;
    if (packing) {
        zindrok::logreporter::LogPublicKey key = zindrok::logreporter::builtInLogKey();
        std::string pem;
        if (argc == 5 && !readFile(argv[4], pem)) {
            std::fprintf(stderr, "logpack: cannot read the public key %s\n", argv[4]);
        } else if (argc == 5 && !zindrok::logreporter::readLogPublicKey(pem, key)) {
            std::fprintf(stderr, "logpack: %s is no 1024-bit RSA public key\n", argv[4]);
        } else if (command == "pack") {
            ok = zindrok::logreporter::packLogFile(argv[2], argv[3], true, key);
        } else {
            ok = zindrok::logreporter::encryptLogFile(argv[2], argv[3], key);
        }
    } else {
        std::string pem;
        if (!readFile(argv[2], pem)) {
            std::fprintf(stderr, "logpack: cannot read the private key %s\n", argv[2]);
        } else {
            ok = zindrok::logreporter::decryptLogFile(argv[3], argv[4], pem);
        }
    }
    zindrok::log::uninit();
    if (!ok) std::fprintf(stderr, "logpack: %s failed\n", command.c_str());
    return ok ? 0 : 1;
}
