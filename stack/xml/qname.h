// Qualified XML names: a namespace and a local name.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace stack::xml {

// The namespace bound to the "xml" prefix by the XML Namespaces recommendation
// (xml:lang); it is never declared when printing.
inline constexpr std::string_view kNsXml = "http://www.w3.org/XML/1998/namespace";

// A (namespace, local name) pair. An empty namespace means "no namespace".
// Two names are equal when both parts are equal.
class QName {
  public:
    QName() = default;
    QName(std::string_view ns, std::string_view local) : ns_(ns), local_(local) {}

    const std::string& Namespace() const { return ns_; }
    const std::string& LocalPart() const { return local_; }

    // "namespace:local" when the namespace is not empty, else the local name.
    std::string Merged() const;

    friend bool operator==(const QName&, const QName&) = default;
    friend std::strong_ordering operator<=>(const QName&, const QName&) = default;

  private:
    std::string ns_;
    std::string local_;
};

}  // namespace stack::xml
