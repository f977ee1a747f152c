#include "client_core/common/audio_dump/audio_dump.h"

#include <unistd.h>

#include <string>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/private_file.h"
#include "client_core/common/storage/local_app_data_file.h"

namespace zindrok::log::audiodump {

const char* fileName(int module) {
    switch (module) {
        case mod::audioInDump:
            return "plyrec.pcm16";
        case mod::audioOutDump:
            return "out.pcm16";
        case mod::audioAGCDump:
            return "preagc.pcm16";
        case mod::audioNSDump:
            return "prens.pcm16";
        case mod::audioInCodedDump:
            return "encodedIn.pcm16";
        case mod::audioOutCodedDump:
            return "encodedOut.pcm16";
        default:
            return nullptr;
    }
}

File open(int module) {
    const char* name = fileName(module);
    if (name == nullptr || !isEnabled(kTrace, module)) return nullptr;
    // Without a folder the name alone would land in the working folder.
    const std::string folder = local_storage::app_data_folder();
    const std::string path = folder + name;
    // The call's sound: a new file for the user alone, never written through
    // a link or a second name left at its name.
    const int fd =
        folder.empty() ? -1 : pr::open_private_file(path.c_str(), pr::private_file_start::fresh);
    File file(fd < 0 ? nullptr : ::fdopen(fd, "wb"));
    if (!file) {
        if (fd >= 0) ::close(fd);
        ZK_LOG_ERROR(logInternal, "Unable to open AudioDump file %s for writing", path.c_str());
        return nullptr;
    }
    ZK_LOG(kInfo, module, "Recording call sound into %s", path.c_str());
    return file;
}

}  // namespace zindrok::log::audiodump
