#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "client_base/log/writer.h"

namespace zindrok::log {

// Appends log lines to a file, flushing each. init() moves an existing file
// aside to "<path>.<local time %Y_%m_%d_%H_%M_%S>" (with ".1", ".2", ... added
// when that name is taken) and starts an empty one, for the user alone; a
// link at the path is refused (ELOOP), never followed. Every 1024th line checks
// the free space; below 2 MiB the writer appends "\nToo low on storage!\n\n"
// and stops until the next init().
class FileWriter : public Writer {
  public:
    // Free space threshold of a log file's volume.
    static constexpr int64_t kMinFreeBytes = 2097152;
    // The free-space figure is capped at this value.
    static constexpr int64_t kFreeSpaceCap = 2000000000;
    // Lines between two free-space checks.
    static constexpr int32_t kCheckInterval = 1024;

    // Bytes available to the process on the volume that holds `path`, or -1
    // when it cannot be queried.
    using FreeSpaceQuery = std::function<int64_t(const std::string& path)>;
    // Replaces the free-space query for every file writer (tests); an empty
    // function restores the statvfs query.
    static void setFreeSpaceQuery(FreeSpaceQuery query);

    explicit FileWriter(const char* path);
    ~FileWriter() override;

    bool init() override;
    bool write(const Record& record) override;
    int32_t lastError() const override { return last_error_; }

    // Free bytes for the log file, capped at kFreeSpaceCap; 0 when the volume
    // cannot be queried, so such a file is refused (consistently).
    int64_t freeSpace() const;

    // The name the previous file was moved to by the last init(), or "".
    const std::string& rotatedPath() const { return rotated_; }

  private:
    void close();

    std::string path_;
    std::FILE* file_ = nullptr;
    int32_t lines_ = 0;  // -1: stopped
    int32_t last_error_ = 0;
    std::string rotated_;
};

}  // namespace zindrok::log
