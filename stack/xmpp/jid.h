// XMPP addresses (RFC 6122): node@domain/resource, prepared with stringprep.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace stack::xmpp {

// A JID whose parts are prepared: the node with Nodeprep, the domain with
// Nameprep (and checked against the STD3 host-name rules, a trailing dot
// dropped), the resource with Resourceprep. Each part is at most 1023 bytes.
// A JID that fails preparation is invalid: all its parts are empty.
//
// Values; safe to copy between threads.
class Jid {
  public:
    Jid() = default;
    // Parses "node@domain/resource" (node and resource optional).
    explicit Jid(std::string_view text);
    Jid(std::string_view node, std::string_view domain, std::string_view resource);

    bool IsValid() const { return !domain_.empty(); }
    bool IsBare() const { return IsValid() && resource_.empty(); }
    bool IsFull() const { return IsValid() && !resource_.empty(); }

    const std::string& Node() const { return node_; }
    const std::string& Domain() const { return domain_; }
    const std::string& Resource() const { return resource_; }

    // The same JID without its resource.
    Jid Bare() const;
    // "node@domain/resource", leaving out the absent parts; empty when invalid.
    std::string Str() const;
    std::string BareStr() const;
    bool BareEquals(const Jid& other) const {
        return node_ == other.node_ && domain_ == other.domain_;
    }

    // Prepared parts compare byte-wise: node, then domain, then resource.
    friend bool operator==(const Jid&, const Jid&) = default;
    friend std::strong_ordering operator<=>(const Jid&, const Jid&) = default;

  private:
    void Prepare(std::string_view node, std::string_view domain, std::string_view resource,
                 bool has_node, bool has_resource);

    std::string node_;
    std::string domain_;
    std::string resource_;
};

}  // namespace stack::xmpp
