#include "stack/xmpp/jid.h"

#include <idna.h>
#include <stringprep.h>

#include <cstdlib>
#include <optional>

namespace stack::xmpp {

namespace {

// RFC 6122 2.1: each part is at most 1023 bytes once prepared.
constexpr size_t kMaxPartBytes = 1023;
// Preparation shrinks a character to no less than a quarter of its bytes (a
// 4-byte compatibility letter to one ASCII byte), except characters mapped to
// nothing: a longer input cannot make a valid part but for such padding. It is
// refused before stringprep, whose time grows with the square of a part whose
// characters fold to several (a minute for a stanza-sized one).
constexpr size_t kMaxInputBytes = 4 * kMaxPartBytes;

std::optional<std::string> RunProfile(std::string_view in, const char* profile) {
    if (in.size() > kMaxInputBytes) return std::nullopt;
    std::string input(in);
    // Embedded NULs would truncate the text stringprep sees.
    if (input.find('\0') != std::string::npos) return std::nullopt;
    char* out = nullptr;
    // No flags: unassigned code points are allowed, as for queries, because
    // peers send us addresses prepared against newer Unicode tables.
    if (stringprep_profile(input.c_str(), &out, profile, Stringprep_profile_flags(0)) !=
        STRINGPREP_OK) {
        std::free(out);
        return std::nullopt;
    }
    std::string prepared(out);
    std::free(out);
    if (prepared.size() > kMaxPartBytes) return std::nullopt;
    return prepared;
}

bool IsIpv4Literal(std::string_view s) {
    int parts = 0;
    size_t i = 0;
    while (i <= s.size()) {
        size_t start = i;
        int value = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3)
            value = value * 10 + (s[i++] - '0');
        if (i == start || value > 255) return false;
        ++parts;
        if (i == s.size()) break;
        if (s[i] != '.') return false;
        ++i;
    }
    return parts == 4;
}

bool IsIpv6Literal(std::string_view s) {
    if (s.size() < 4 || s.front() != '[' || s.back() != ']') return false;
    for (char c : s.substr(1, s.size() - 2)) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') return false;
    }
    return s.find(':') != std::string_view::npos;
}

// True when a label of the prepared domain is empty. ToASCII lets some
// through (a domain of dots, a second trailing dot), and their text would not
// parse back to the same domain. Nameprep leaves "." and the ideographic full
// stop U+3002 as label separators.
bool HasEmptyLabel(std::string_view domain) {
    constexpr std::string_view kIdeographicStop = "\xE3\x80\x82";
    bool label_empty = true;
    size_t i = 0;
    while (i < domain.size()) {
        size_t separator = domain[i] == '.'                                 ? 1
                           : domain.substr(i).starts_with(kIdeographicStop) ? 3
                                                                            : 0;
        if (separator == 0) {
            label_empty = false;
            ++i;
            continue;
        }
        if (label_empty) return true;
        label_empty = true;
        i += separator;
    }
    return label_empty;
}

std::optional<std::string> PrepareDomain(std::string_view domain) {
    // RFC 6122 2.2: a trailing dot is not part of the domain.
    if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    if (domain.empty()) return std::nullopt;
    if (IsIpv4Literal(domain)) return std::string(domain);
    if (IsIpv6Literal(domain)) {
        std::string lower(domain);
        for (char& c : lower) c = (c >= 'A' && c <= 'F') ? char(c - 'A' + 'a') : c;
        return lower;
    }
    std::optional<std::string> prepared = RunProfile(domain, "Nameprep");
    if (!prepared || prepared->empty() || HasEmptyLabel(*prepared)) return std::nullopt;
    // Every label must convert with ToASCII under the STD3 rules (letters,
    // digits, hyphens; no empty label).
    char* ascii = nullptr;
    int rc = idna_to_ascii_8z(prepared->c_str(), &ascii, IDNA_USE_STD3_ASCII_RULES);
    std::free(ascii);
    if (rc != IDNA_SUCCESS) return std::nullopt;
    return prepared;
}

}  // namespace

Jid::Jid(std::string_view text) {
    // RFC 6122 2.1: the resource is everything after the first "/"; the node
    // is what precedes the first "@" before that.
    size_t slash = text.find('/');
    std::string_view head = text.substr(0, slash);
    std::string_view resource =
        slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    size_t at = head.find('@');
    std::string_view node = at == std::string_view::npos ? std::string_view() : head.substr(0, at);
    std::string_view domain = at == std::string_view::npos ? head : head.substr(at + 1);
    Prepare(node, domain, resource, at != std::string_view::npos, slash != std::string_view::npos);
}

Jid::Jid(std::string_view node, std::string_view domain, std::string_view resource) {
    Prepare(node, domain, resource, !node.empty(), !resource.empty());
}

void Jid::Prepare(std::string_view node, std::string_view domain, std::string_view resource,
                  bool has_node, bool has_resource) {
    std::optional<std::string> prepared_domain = PrepareDomain(domain);
    if (!prepared_domain) return;
    std::string prepared_node;
    if (has_node) {
        std::optional<std::string> p = RunProfile(node, "Nodeprep");
        if (!p || p->empty()) return;
        prepared_node = std::move(*p);
    }
    std::string prepared_resource;
    if (has_resource) {
        std::optional<std::string> p = RunProfile(resource, "Resourceprep");
        if (!p || p->empty()) return;
        prepared_resource = std::move(*p);
    }
    node_ = std::move(prepared_node);
    domain_ = std::move(*prepared_domain);
    resource_ = std::move(prepared_resource);
}

Jid Jid::Bare() const {
    Jid bare = *this;
    bare.resource_.clear();
    return bare;
}

std::string Jid::BareStr() const {
    if (!IsValid()) return {};
    return node_.empty() ? domain_ : node_ + "@" + domain_;
}

std::string Jid::Str() const {
    std::string text = BareStr();
    if (!resource_.empty()) text.append(1, '/').append(resource_);
    return text;
}

}  // namespace stack::xmpp
