#include "client_core/common/storage/local_registry.h"

#include <sys/stat.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <string_view>

#include "client_base/log/vemba_log.h"

namespace zindrok::local_storage {

namespace pt = boost::property_tree;

namespace {

bool is_xml_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The deepest element nesting the XML reader reaches on `text`. The walk
// follows the reader's own grammar without recursion, so what only looks like
// a tag inside a comment, CDATA section, declaration or attribute value
// counts for nothing, and it stops where the reader would stop with an error.
int xml_element_depth(std::string_view text) {
    // The reader sees a NUL after the text (the text holds none).
    auto at = [&](size_t k) -> unsigned char {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
    };
    auto is_name = [](unsigned char c) {
        return c != 0 && !is_xml_blank(c) && c != '/' && c != '>' && c != '?';
    };
    auto is_attribute_name = [](unsigned char c) {
        return c != 0 && !is_xml_blank(c) && c != '!' && c != '/' && c != '<' && c != '=' &&
               c != '>' && c != '?';
    };
    size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    auto skip_blanks = [&] {
        while (is_xml_blank(at(i))) ++i;
    };
    auto skip_past = [&](std::string_view end) {
        size_t found = text.find(end, i);
        if (found == std::string_view::npos) return false;
        i = found + end.size();
        return true;
    };
    int depth = 0, deepest = 0;
    while (true) {
        if (depth == 0) {
            skip_blanks();
            if (at(i) != '<') return deepest;
        } else if (at(i) == 0) {
            return deepest;
        } else if (at(i) != '<') {
            while (at(i) != '<' && at(i) != 0) ++i;
            continue;
        } else if (at(i + 1) == '/') {
            i += 2;
            while (is_name(at(i))) ++i;
            skip_blanks();
            if (at(i) != '>') return deepest;
            ++i;
            --depth;
            continue;
        }
        ++i;  // '<'
        if (at(i) == '?') {
            // XML declaration or processing instruction.
            if (!skip_past("?>")) return deepest;
            continue;
        }
        if (at(i) == '!') {
            bool found;
            if (text.substr(i + 1).starts_with("--")) {
                i += 3;
                found = skip_past("-->");
            } else if (text.substr(i + 1).starts_with("[CDATA[")) {
                i += 8;
                found = skip_past("]]>");
            } else if (text.substr(i + 1).starts_with("DOCTYPE") && is_xml_blank(at(i + 8))) {
                i += 9;
                while (at(i) != '>' && at(i) != 0) {
                    if (at(i++) != '[') continue;
                    for (int brackets = 1; brackets > 0 && at(i) != 0; ++i) {
                        if (at(i) == '[') ++brackets;
                        if (at(i) == ']') --brackets;
                    }
                }
                found = at(i) == '>';
                ++i;
            } else {
                ++i;
                found = skip_past(">");
            }
            if (!found) return deepest;
            continue;
        }
        // An element: its name, its attributes, then ">" or "/>".
        size_t name_start = i;
        while (is_name(at(i))) ++i;
        if (i == name_start) return deepest;
        skip_blanks();
        while (is_attribute_name(at(i))) {
            while (is_attribute_name(at(i))) ++i;
            skip_blanks();
            if (at(i) != '=') return deepest;
            ++i;
            skip_blanks();
            unsigned char quote = at(i);
            if (quote != '"' && quote != '\'') return deepest;
            ++i;
            while (at(i) != quote && at(i) != 0) ++i;
            if (at(i) != quote) return deepest;
            ++i;
            skip_blanks();
        }
        deepest = std::max(deepest, depth + 1);
        if (at(i) == '>') {
            ++i;
            ++depth;
        } else if (at(i) == '/' && at(i + 1) == '>') {
            i += 2;
        } else {
            return deepest;
        }
    }
}

// The deepest bracket nesting of JSON text, outside strings.
int json_nesting_depth(std::string_view text) {
    int depth = 0, deepest = 0;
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

}  // namespace

std::shared_ptr<local_registry> local_registry::create(const std::string& file_name,
                                                       int32_t format) {
    return std::make_shared<local_registry>(std::make_shared<local_app_data_file>(file_name, true),
                                            format);
}

local_registry::local_registry(std::shared_ptr<local_app_data_file> file, int32_t format)
    : file_(std::move(file)), format_(format), lock_(nullptr, false) {}

bool local_registry::write_text(const pt::ptree& tree, int32_t format, std::string& text,
                                std::string& error) {
    std::ostringstream out;
    try {
        if (format == kXml) {
            pt::write_xml(out, tree, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
        } else if (format == kJson) {
            pt::write_json(out, tree, true);
        } else {
            error = "unknown format " + std::to_string(format);
            return false;
        }
    } catch (const pt::ptree_error& e) {
        error = e.what();
        return false;
    }
    // What would not load again is not written: the next start would put the
    // file aside and lose everything in it.
    pt::ptree again;
    if (!parse_text(out.str(), format, again, error)) {
        error = "its text would not load again: " + error;
        return false;
    }
    if (again != tree) {
        error = "its text would load as another tree";
        return false;
    }
    text = out.str();
    return true;
}

bool local_registry::parse_text(const std::string& text, int32_t format, pt::ptree& tree,
                                std::string& error) {
    if (format != kXml && format != kJson) {
        error = "unknown format " + std::to_string(format);
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        // The XML reader would stop at it and take the part before as the
        // whole file: the next save would then drop everything after it.
        error = "contains a NUL character";
        return false;
    }
    // The readers recurse once per level.
    int depth = format == kXml ? xml_element_depth(text) : json_nesting_depth(text);
    if (depth > kMaxDepth) {
        error = "nested too deeply";
        return false;
    }
    std::istringstream in(text);
    pt::ptree parsed;
    try {
        if (format == kXml)
            pt::read_xml(in, parsed, 0);
        else
            pt::read_json(in, parsed);
    } catch (const pt::ptree_error& e) {
        error = e.what();
        return false;
    }
    tree.swap(parsed);
    return true;
}

bool local_registry::save() {
    pr::scoped_lock guard(lock_);
    if (unreadable_in_place_) {
        ZK_LOG_ERROR(local_storage, "registry not saved: its unreadable file is still in place");
        return false;
    }
    std::string text, error;
    if (!write_text(tree_, format_, text, error)) {
        ZK_LOG_ERROR(local_storage, "registry not saved: %s", error.c_str());
        return false;
    }
    return file_->save(text);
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

    if (format_ != kXml && format_ != kJson) {
        ZK_LOG_ERROR(local_storage, "registry not loaded: unknown format %d", format_);
        return false;
    }
    pt::ptree parsed;
    std::string error, saved;
    // A tree that could not be saved as it is would change or be lost at the
    // next save: such a file is refused like one that does not parse.
    bool ok = parse_text(text, format_, parsed, error) && write_text(parsed, format_, saved, error);
    if (!ok) {
        ZK_LOG_ERROR(local_storage, "registry file %s does not parse: %s", file_->path().c_str(),
                     error.c_str());
        if (file_->keep_aside().empty()) unreadable_in_place_ = true;
        return false;
    }
    tree_.swap(parsed);
    unreadable_in_place_ = false;
    return true;
}

}  // namespace zindrok::local_storage
