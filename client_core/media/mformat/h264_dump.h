// Annex-B dumps of the H.264 streams for diagnosis. The switches are the log
// levels: TRACE on "h264OutDump" dumps what the encoder produces, TRACE on
// "h264InDump" what the receive path rebuilds. The files go to
// "sdcard/qcom/" under the working directory, which is made when missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "client_base/pr/mutex.h"

namespace zindrok::mformat {

inline constexpr char kEncoderOutputDumpPath[] = "sdcard/qcom/encoder-output.h264";
inline constexpr char kDecoderInputDumpPath[] = "sdcard/qcom/decoder-input.h264";

class FileWriter {
  public:
    // The two process-wide dumps, closed until opened.
    static FileWriter& encoderOutput();
    static FileWriter& decoderInput();

    FileWriter() = default;
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Creates or truncates the file (and its folder); 0 or -1 (logged).
    int openFiles(const std::string& fileName);
    // Appends the unit, after a start code when asked, and flushes; 0, or -1
    // without an open file or on a short write (logged).
    int writeToFiles(uint64_t timestamp, size_t length, const uint8_t* nal, bool withStartCode);
    void close();
    bool isOpen();

  private:
    pr::mutex m_lock{"FileWriter"};
    std::FILE* m_file = nullptr;  // guarded by m_lock
};

}  // namespace zindrok::mformat
