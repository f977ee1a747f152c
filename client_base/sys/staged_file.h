// Files put in place whole: written under a temporary name beside their own
// (".tmp-" and six random characters), flushed, synced to the disk and
// renamed over the name, the folder synced after. A reader, a crash or a
// failed write never finds a part of the file or a changed older one under
// the name. Only system calls and stdio: usable below logging; the caller
// logs error().
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zindrok::pr {

class staged_file {
  public:
    // `mode`: the permissions the file has once in place, whatever the umask
    // (new_file_mode() gives those of a file made the usual way). With
    // `write_special_in_place`, a name that is no regular file (a device, a
    // pipe) or a link under /dev or /proc is written where it is, unstaged:
    // what command-line tools want of /dev/stdout, which the rename would
    // replace by a file of its own; another link is staged beside the file
    // it names. A store never wants it (a pipe put at its name would hang
    // the writer, a link would be written through).
    staged_file(std::string path, mode_t mode, bool write_special_in_place = false);
    ~staged_file();  // discards what was not committed
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    // The stream to write to; null with error() set.
    FILE* open();
    // Puts the file in place. False with error() set, the temporary file
    // removed and whatever the name held before kept.
    bool commit();
    // Drops what was written; the name keeps what it held.
    void discard();
    // Why the last open or commit failed: the step, the file and the
    // system's reason ("sync /a/b.tmp-x1Yz9Q: No space left on device").
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

  private:
    bool fail(const char* step, const std::string& file);

    std::string path_, final_, temporary_, error_;  // final_: path_ or the file its link names
    mode_t mode_;
    bool write_special_in_place_;
    FILE* file_ = nullptr;
};

// `data` as the whole file `path` (through a staged_file). False with the
// reason in *error.
bool write_file_staged(const std::string& path, const std::string& data, mode_t mode,
                       std::string* error);

// Removes from `folder` (not below it) what a process that died between
// writing a staged file and renaming it left: regular files of this user
// named "<name>.tmp-" and six letters or digits, unchanged for more than
// `older_than_ms` (wall clock). Nothing else is touched. The names removed.
std::vector<std::string> remove_stale_staged_files(const std::string& folder,
                                                   int64_t older_than_ms);

// The mode a file made with open(..., 0666) gets now: 0666 less the umask,
// read without changing it (changing it would race with other threads).
mode_t new_file_mode();

}  // namespace zindrok::pr
