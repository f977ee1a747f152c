// The client version each peer announced in its presence, by the full JID
// text the presence came from. Used only on the XMPP session processor thread.
#pragma once

#include <map>
#include <string>

namespace vemba {

class vemba_version_map {
  public:
    virtual ~vemba_version_map() { clear(); }

    // Stores the pair, replacing an older version; ignores an empty text.
    void set(const std::string& jid, const std::string& version);
    // The version stored for exactly that text, or "".
    std::string get(const std::string& jid) const;
    void clear() { versions_.clear(); }
    size_t size() const { return versions_.size(); }

  private:
    std::map<std::string, std::string> versions_;
};

// The user part of a JID or account text: what precedes the first "@", the
// whole text when there is none.
inline std::string strip_jid_domain(const std::string& text) {
    return text.substr(0, text.find('@'));
}

}  // namespace vemba
