// Writes elements as XML text with the namespace declarations they need.
#pragma once

#include <string>
#include <vector>

#include "stack/xml/element.h"

namespace stack::xml {

// A namespace prefix taken as already declared around the printed element
// (an empty prefix is the default namespace).
struct PrefixBinding {
    std::string prefix;
    std::string ns;
};

// Prints `element` as XML text (no XML declaration).
//
// Namespaces: `declared` is the scope the text will be read in (for stanzas
// inside an XMPP stream: "stream" for the streams namespace and the default
// namespace "jabber:client"). An element in the default namespace is written
// without a prefix; one whose namespace is bound to a prefix uses it; any
// other namespace is declared as the element's default namespace, and an
// element without a namespace inside a namespaced scope gets xmlns="".
// Namespaced attributes use a bound prefix or a new one ("n0", "n1", ...)
// declared on their element. Elements and attributes in the XML namespace use
// the "xml" prefix, which is never declared.
//
// The output is always well-formed: text and attribute values are escaped,
// and characters XML 1.0 cannot carry (control characters, broken UTF-8) are
// written as U+FFFD.
std::string Print(const Element& element, const std::vector<PrefixBinding>& declared = {});

// Appends `text` escaped for character data (attribute = false) or for a
// double-quoted attribute value.
void AppendEscaped(std::string& out, std::string_view text, bool attribute);

}  // namespace stack::xml
