// The client version each peer announced in its presence, by the full JID
// text the presence came from. Used only on the XMPP session processor thread.
//
// Any presence fills it, so it is bounded: past kMaxEntries peers the one
// heard from longest ago goes. The peers a call relies on (the caller whose
// initiate follows its presence, the legs' devices) have just been heard
// from, so they stay.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <string>

namespace vemba {

class vemba_version_map {
  public:
    static constexpr size_t kMaxEntries = 256;
    // Longer texts are no version ("major.minor.build") and are not kept.
    static constexpr size_t kMaxVersionLength = 64;

    virtual ~vemba_version_map() { clear(); }

    // Stores the pair, replacing an older version; ignores an empty text.
    void set(const std::string& jid, const std::string& version);
    // The version stored for exactly that text, or "".
    std::string get(const std::string& jid) const;
    void clear();
    size_t size() const { return versions_.size(); }

  private:
    struct entry {
        std::string version;
        std::list<std::string>::iterator heard;  // its place in heard_
    };
    std::map<std::string, entry> versions_;
    std::list<std::string> heard_;  // JIDs, the one heard from longest ago first
};

// The user part of a JID or account text: what precedes the first "@", the
// whole text when there is none.
inline std::string strip_jid_domain(const std::string& text) {
    return text.substr(0, text.find('@'));
}

}  // namespace vemba
