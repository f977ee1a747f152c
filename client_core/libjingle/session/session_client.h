// Session ids, the description base and the interface of the owners of one
// type of session.
#pragma once

#include <compare>
#include <memory>
#include <string>
#include <vector>

#include "stack/xml/element.h"

namespace cricket {

class Session;

using XmlElements = std::vector<std::unique_ptr<stack::xml::Element>>;

// A session is known by its id text and its initiator's full JID. The map
// order is initiator first, then id text.
struct SessionID {
    std::string id_str;
    std::string initiator;

    friend bool operator==(const SessionID&, const SessionID&) = default;
    friend std::strong_ordering operator<=>(const SessionID& a, const SessionID& b) {
        if (auto order = a.initiator <=> b.initiator; order != 0) return order;
        return a.id_str <=> b.id_str;
    }
};

// Base of every description a client creates or translates.
class SessionDescription {
  public:
    virtual ~SessionDescription() = default;
};

// Everything that owns sessions of one type (the namespace of the
// descriptions it understands). Lives on the signalling thread.
class SessionClient {
  public:
    virtual ~SessionClient() = default;

    virtual void OnSessionCreate(Session* session, bool received_initiate) = 0;
    virtual void OnSessionDestroy(Session* session) = 0;
    // Parses what a peer sent.
    virtual std::unique_ptr<SessionDescription> CreateSessionDescription(
        const stack::xml::Element* element) = 0;
    // Writes what this side sends.
    virtual std::unique_ptr<stack::xml::Element> TranslateSessionDescription(
        const SessionDescription* description) = 0;

    // The signed-in user's display name, written into every stanza sent.
    virtual void SetLocalIdentification(const std::string& text) { local_identification_ = text; }
    virtual std::string GetLocalIdentification() const { return local_identification_; }
    // The caller's name from the most recent incoming initiate.
    virtual void SetRemoteIdentification(const std::string& text) { remote_identification_ = text; }
    virtual std::string GetRemoteIdentification() const { return remote_identification_; }

  private:
    std::string local_identification_;
    std::string remote_identification_;
};

}  // namespace cricket
