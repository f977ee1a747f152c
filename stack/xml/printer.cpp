#include "stack/xml/printer.h"

#include "client_base/util/strings.h"

namespace stack::xml {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at the start of `s` that encodes a
// character XML 1.0 allows, or 0.
size_t ValidXmlCharLength(std::string_view s) {
    const zindrok::pr::utf8_char c = zindrok::pr::first_utf8_char(s);
    if (c.length == 0) return 0;
    const char32_t cp = c.code_point;
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    return allowed ? c.length : 0;
}

class Writer {
  public:
    explicit Writer(const std::vector<PrefixBinding>& declared) : scope_(declared) {}

    void Write(const Element& element) {
        size_t scope_mark = scope_.size();
        std::vector<PrefixBinding> decls;

        std::string prefix = ElementPrefix(element, decls);
        std::vector<std::string> attr_prefixes;
        attr_prefixes.reserve(element.Attributes().size());
        for (const Attribute& attr : element.Attributes()) {
            attr_prefixes.push_back(AttributePrefix(attr.name.Namespace(), decls));
        }

        std::string tag =
            prefix.empty() ? element.Name().LocalPart() : prefix + ":" + element.Name().LocalPart();
        out_ += '<';
        out_ += tag;
        for (const PrefixBinding& decl : decls) {
            out_ += decl.prefix.empty() ? " xmlns=\"" : " xmlns:" + decl.prefix + "=\"";
            AppendEscaped(out_, decl.ns, true);
            out_ += '"';
        }
        for (size_t i = 0; i < element.Attributes().size(); ++i) {
            const Attribute& attr = element.Attributes()[i];
            out_ += ' ';
            if (!attr_prefixes[i].empty()) out_.append(attr_prefixes[i]).append(1, ':');
            out_ += attr.name.LocalPart();
            out_ += "=\"";
            AppendEscaped(out_, attr.value, true);
            out_ += '"';
        }
        if (element.Children().empty()) {
            out_ += "/>";
        } else {
            out_ += '>';
            for (const Node& node : element.Children()) {
                if (node.IsText()) {
                    AppendEscaped(out_, node.text, false);
                } else {
                    Write(*node.element);
                }
            }
            out_ += "</";
            out_ += tag;
            out_ += '>';
        }
        scope_.resize(scope_mark);
    }

    std::string Take() { return std::move(out_); }

  private:
    // The namespace bound to `prefix` in the current scope; null when unbound.
    const std::string* Lookup(std::string_view prefix) const {
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
            if (it->prefix == prefix) return &it->ns;
        }
        return nullptr;
    }

    // A non-empty prefix currently bound to `ns` (not shadowed), or empty.
    std::string PrefixFor(const std::string& ns) const {
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
            if (!it->prefix.empty() && it->ns == ns && Lookup(it->prefix) == &it->ns)
                return it->prefix;
        }
        return {};
    }

    void Declare(const std::string& prefix, const std::string& ns,
                 std::vector<PrefixBinding>& decls) {
        decls.push_back(PrefixBinding{prefix, ns});
        scope_.push_back(PrefixBinding{prefix, ns});
    }

    std::string ElementPrefix(const Element& element, std::vector<PrefixBinding>& decls) {
        const std::string& ns = element.Name().Namespace();
        // The xml prefix is bound by definition, and its namespace may not be
        // declared as the default (Namespaces in XML 1.0, section 3).
        if (ns == kNsXml) return "xml";
        if (element.DeclaresDefaultNamespace()) {
            Declare("", ns, decls);
            return {};
        }
        const std::string* current_default = Lookup("");
        std::string_view default_ns =
            current_default ? std::string_view(*current_default) : std::string_view();
        if (ns == default_ns) return {};
        if (!ns.empty()) {
            std::string prefix = PrefixFor(ns);
            if (!prefix.empty()) return prefix;
        }
        // Declares the namespace as default; for an element without a namespace
        // this is xmlns="", which takes it out of the enclosing default.
        Declare("", ns, decls);
        return {};
    }

    std::string AttributePrefix(const std::string& ns, std::vector<PrefixBinding>& decls) {
        if (ns.empty()) return {};
        if (ns == kNsXml) return "xml";
        std::string prefix = PrefixFor(ns);
        if (!prefix.empty()) return prefix;
        do {
            prefix = "n" + std::to_string(next_prefix_++);
        } while (Lookup(prefix));
        Declare(prefix, ns, decls);
        return prefix;
    }

    std::vector<PrefixBinding> scope_;
    std::string out_;
    unsigned next_prefix_ = 0;
};

}  // namespace

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        switch (c) {
            case '&':
                out += "&amp;";
                ++i;
                continue;
            case '<':
                out += "&lt;";
                ++i;
                continue;
            case '>':
                out += "&gt;";
                ++i;
                continue;
            case '\r':
                // A parser turns a literal CR into LF; the reference keeps it.
                out += "&#13;";
                ++i;
                continue;
            default:
                break;
        }
        if (attribute) {
            // Attribute-value normalisation would turn literal tabs and newlines
            // into blanks.
            const char* ref = c == '"'    ? "&quot;"
                              : c == '\t' ? "&#9;"
                              : c == '\n' ? "&#10;"
                                          : nullptr;
            if (ref) {
                out += ref;
                ++i;
                continue;
            }
        }
        size_t len = ValidXmlCharLength(text.substr(i));
        if (len == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
}

std::string Print(const Element& element, const std::vector<PrefixBinding>& declared) {
    Writer writer(declared);
    writer.Write(element);
    return writer.Take();
}

}  // namespace stack::xml
