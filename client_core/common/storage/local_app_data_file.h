// One file of the user's data folder (or any path), read and written whole.
// Writes replace the file atomically, so a crash mid-save leaves either the
// old or the new content.
#pragma once

#include <cstddef>
#include <string>

#include "client_base/pr/mutex.h"

namespace zindrok::local_storage {

// Larger files are refused by load: no store of the client comes near it.
inline constexpr size_t kMaxAppDataFileSize = 64 * 1024 * 1024;

class local_app_data_file {
  public:
    // With `in_app_data_folder`, the path is the storage folder + name (the
    // folder is created); otherwise it is `name` itself. Without a data-folder
    // driver the path is empty and every load and save fails.
    local_app_data_file(const std::string& name, bool in_app_data_folder);
    virtual ~local_app_data_file() = default;

    local_app_data_file(const local_app_data_file&) = delete;
    local_app_data_file& operator=(const local_app_data_file&) = delete;

    // The whole content followed by one NUL character. False (logged, `out`
    // unchanged) when the file cannot be opened or read, or is too large.
    bool load(std::string& out);
    // Replaces the content by `data` through a temporary file in the same
    // folder (written, synced, renamed over the path). False, logged, when
    // any step fails; the old content then stays.
    bool save(const std::string& data);
    // Renames the file to a free name beside it ("<name>.unreadable-<time>")
    // so that later saves do not overwrite it. Returns the new path, or an
    // empty text when nothing was moved.
    std::string keep_aside();

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    pr::mutex lock_;
};

// The storage folder: the data-folder driver's folder for the configured
// server configuration name ("<data>/Vemba<name>/"), created when missing;
// empty, logged, when no data-folder driver is registered.
std::string storage_folder();
// The fixed folder: the driver's "<data>/Vemba/" (empty without a driver).
std::string app_data_folder();
// Deletes storage folder + name; the outcome is not reported.
void remove_app_data_file(const std::string& name);

}  // namespace zindrok::local_storage
