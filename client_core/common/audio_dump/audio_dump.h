// The raw audio dump files: each of the six dump log modules has one file in
// the fixed per-user folder ("<data>/Vemba/"), opened for writing when the
// log configuration enables TRACE for that module.
//
// Thread: any (the folder lookup and the open hold no state of their own).
#pragma once

#include <cstdio>
#include <memory>

namespace zindrok::log::audiodump {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The dump file name of a dump module ("plyrec.pcm16" for audioInDump ...
// "encodedOut.pcm16" for audioOutCodedDump), or nullptr for any other module.
const char* fileName(int module);

// The module's dump file, started afresh for binary writing (mode 0600, in
// place of whatever lay at its name), when TRACE is enabled for it; an INFO
// line on the module says that the call's sound is being recorded. No file for
// other modules or without TRACE. A file that cannot be opened is logged at
// ERROR on "logInternal" and gives no file.
File open(int module);

}  // namespace zindrok::log::audiodump
