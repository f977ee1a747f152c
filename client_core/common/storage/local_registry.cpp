#include "client_core/common/storage/local_registry.h"

#include <sys/stat.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>

#include "client_base/log/vemba_log.h"

namespace zindrok::local_storage {

namespace pt = boost::property_tree;

namespace {

// A cheap upper bound of the nesting of the text: JSON brackets outside
// strings, XML start tags minus end tags. It only has to be exact for what
// the writers produce; anything it overestimates is pathological anyway.
int nesting_depth(const std::string& text, int32_t format) {
    int depth = 0, deepest = 0;
    if (format == local_registry::kJson) {
        bool in_string = false;
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (in_string) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                deepest = std::max(deepest, ++depth);
            } else if (c == '}' || c == ']') {
                --depth;
            }
        }
        return deepest;
    }
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '<') continue;
        char next = text[i + 1];
        if (next == '/') {
            --depth;
        } else if (next != '!' && next != '?') {
            size_t close = text.find('>', i);
            bool empty_element = close != std::string::npos && close > 0 && text[close - 1] == '/';
            if (!empty_element) deepest = std::max(deepest, ++depth);
        }
    }
    return deepest;
}

}  // namespace

std::shared_ptr<local_registry> local_registry::create(const std::string& file_name,
                                                       int32_t format) {
    return std::make_shared<local_registry>(std::make_shared<local_app_data_file>(file_name, true),
                                            format);
}

local_registry::local_registry(std::shared_ptr<local_app_data_file> file, int32_t format)
    : file_(std::move(file)), format_(format), lock_(nullptr, false) {}

bool local_registry::save() {
    pr::scoped_lock guard(lock_);
    if (unreadable_in_place_) {
        ZK_LOG_ERROR(local_storage, "registry not saved: its unreadable file is still in place");
        return false;
    }
    std::ostringstream text;
    try {
        if (format_ == kXml) {
            pt::write_xml(text, tree_, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
        } else if (format_ == kJson) {
            pt::write_json(text, tree_, true);
        } else {
            ZK_LOG_ERROR(local_storage, "registry not saved: unknown format %d", format_);
            return false;
        }
    } catch (const pt::ptree_error& e) {
        ZK_LOG_ERROR(local_storage, "registry not saved: %s", e.what());
        return false;
    }
    return file_->save(text.str());
}

bool local_registry::load() {
    pr::scoped_lock guard(lock_);
    std::string text;
    if (!file_->load(text)) {
        // A missing file is a first start. Anything else at the path that
        // cannot be read (no permission, too large, not a file) would be
        // replaced by the next save, so it goes aside like an unparsable one.
        struct stat st {};
        if (::lstat(file_->path().c_str(), &st) == 0 && file_->keep_aside().empty()) {
            unreadable_in_place_ = true;
        }
        return false;
    }
    // The file's reader ends the text with one NUL; the parsers want only
    // the content.
    if (!text.empty() && text.back() == '\0') text.pop_back();

    pt::ptree parsed;
    const char* error = nullptr;
    std::string message;
    if (format_ != kXml && format_ != kJson) {
        ZK_LOG_ERROR(local_storage, "registry not loaded: unknown format %d", format_);
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        // The XML reader would stop at it and take the part before as the
        // whole file: the next save would then drop everything after it.
        error = "contains a NUL character";
    } else if (nesting_depth(text, format_) > kMaxDepth) {
        error = "nested too deeply";
    } else {
        std::istringstream in(text);
        try {
            if (format_ == kXml)
                pt::read_xml(in, parsed, 0);
            else
                pt::read_json(in, parsed);
        } catch (const pt::ptree_error& e) {
            message = e.what();
            error = message.c_str();
        }
    }
    if (error != nullptr) {
        ZK_LOG_ERROR(local_storage, "registry file %s does not parse: %s", file_->path().c_str(),
                     error);
        if (file_->keep_aside().empty()) unreadable_in_place_ = true;
        return false;
    }
    tree_.swap(parsed);
    unreadable_in_place_ = false;
    return true;
}

}  // namespace zindrok::local_storage
