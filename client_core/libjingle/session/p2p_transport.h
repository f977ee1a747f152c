// The transport element (key/value pairs and a candidates text) and the
// extended-configuration element that ride in initiate and accept stanzas.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "stack/xml/element.h"

namespace cricket {

class P2PTransportCandidates {
  public:
    virtual ~P2PTransportCandidates() = default;

    // A new <transport/>: one "cfg"-qualified attribute per entry in key
    // order, then the candidates text.
    std::unique_ptr<stack::xml::Element> WriteTransportElement() const;
    // Refills the entries from the transport child of `session`; the
    // candidates text changes only when that child carries one.
    void Parse(const stack::xml::Element* session);

    std::string candidates;
    std::map<std::string, std::string> entries;
};

class P2PExtendedConfig {
  public:
    virtual ~P2PExtendedConfig() = default;

    // A new <extendedconfig type="result|set" .../>.
    std::unique_ptr<stack::xml::Element> Write(bool answer) const;
    // Refills the entries from an answer ("result") child of `session`, the
    // type attribute included; anything else leaves them empty.
    void Parse(const stack::xml::Element* session);

    std::map<std::string, std::string> entries;
};

}  // namespace cricket
