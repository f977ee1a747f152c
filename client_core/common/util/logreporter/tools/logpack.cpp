// logpack encrypt|pack|unpack IN OUT: packs a log as the client does (pack:
// gzip then encrypt; encrypt: encrypt IN as it is) for the built-in public
// key, or unpacks a received file with the private half kept beside this
// tool (the result is the gzip stream; gunzip it to read the log).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_core/common/util/logreporter/log_pack.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: logpack encrypt|pack|unpack IN OUT\n");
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
    if (argc != 4) return usage();
    zindrok::log::initialize([](const std::string& key) {
        return key == "log.config" ? std::string("writer=stderr,all=error") : std::string();
    });
    const std::string command = argv[1];
    bool ok;
    if (command == "encrypt") {
        ok = zindrok::logreporter::encryptLogFile(argv[2], argv[3]);
    } else if (command == "pack") {
        ok = zindrok::logreporter::packLogFile(argv[2], argv[3], true);
    } else if (command == "unpack") {
        std::string pem;
        if (!readFile(VEMBA_LOGPACK_KEY, pem)) {
            std::fprintf(stderr, "logpack: cannot read the private key %s\n", VEMBA_LOGPACK_KEY);
            return 1;
        }
        ok = zindrok::logreporter::decryptLogFile(argv[2], argv[3], pem);
    } else {
        return usage();
    }
    zindrok::log::uninit();
    if (!ok) std::fprintf(stderr, "logpack: %s %s failed\n", argv[1], argv[2]);
    return ok ? 0 : 1;
}
