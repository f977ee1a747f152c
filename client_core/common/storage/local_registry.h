// A property tree persisted in a file of the storage folder, as XML or JSON.
// The owner changes the tree in memory and saves it after changes; it
// serialises its own access to the tree.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "client_base/pr/mutex.h"
#include "client_core/common/storage/local_app_data_file.h"

namespace zindrok::local_storage {

class local_registry {
  public:
    enum : int32_t { kXml = 0, kJson = 1 };

    // Deeper files are refused by load (the property tree readers recurse).
    static constexpr int kMaxDepth = 128;

    // A registry over the file `file_name` of the storage folder.
    static std::shared_ptr<local_registry> create(const std::string& file_name, int32_t format);

    local_registry(std::shared_ptr<local_app_data_file> file, int32_t format);

    local_registry(const local_registry&) = delete;
    local_registry& operator=(const local_registry&) = delete;

    boost::property_tree::ptree& tree() { return tree_; }

    // Writes the tree to the file. XML: no indentation, "utf-8" in the
    // declaration; JSON: pretty-printed. False when nothing was written, also
    // for a tree whose text would not load again as the same tree.
    bool save();
    // Replaces the tree by the file's content. On failure the tree stays as
    // it was and false is returned; a file that cannot be read, does not
    // parse, holds a NUL character, or whose tree would not be saved as it
    // is, is first kept aside so that the next save cannot overwrite it.
    bool load();

    const local_app_data_file& file() const { return *file_; }

    // The file text of `tree`; false (with the reason in `error`) when the
    // writer fails or its text would not load again as the same tree.
    static bool write_text(const boost::property_tree::ptree& tree, int32_t format,
                           std::string& text, std::string& error);
    // The tree of a file's text; false (with the reason in `error`) for text
    // that does not parse, holds a NUL or nests deeper than kMaxDepth.
    static bool parse_text(const std::string& text, int32_t format,
                           boost::property_tree::ptree& tree, std::string& error);

  private:
    boost::property_tree::ptree tree_;
    std::shared_ptr<local_app_data_file> file_;
    int32_t format_;
    pr::mutex lock_;
    // Set when an unparsable file could not be moved aside: saving would
    // destroy it, so saves are refused.
    bool unreadable_in_place_ = false;  // guarded by lock_
};

}  // namespace zindrok::local_storage
