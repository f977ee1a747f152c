// A whole XML element carried compressed inside a stanza: the source
// element's XML text, zlib-compressed (RFC 1950) and Base64-encoded (RFC 4648,
// no line breaks), in the attribute "zipped_content" of a childless element.
// A receiver restores it by decoding, inflating and parsing the value.
#pragma once

#include <memory>

#include "stack/xml/element.h"
#include "stack/xml/qname.h"

namespace zindrok::xmpp {

// The element `name` holding `source` (only read) in compressed form. Null
// when compression fails: callers send nothing rather than an empty element.
std::unique_ptr<stack::xml::Element> makeZippedXmlElement(const stack::xml::Element& source,
                                                          const stack::xml::QName& name);

}  // namespace zindrok::xmpp
