// The per-call record of the statistics collector: the call's identity and the
// items gathered for each peer device, in two halves (outgoing and incoming).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "client_base/pr/mutex.h"

namespace zindrok {

// The part of an address in front of its first at sign (all of it when it has none).
std::string strip_jid_domain(const std::string& address);

// A value as it enters a report line: "&", "=", "%" and control bytes
// percent-encoded, as one in a value would add or end pairs of its own; every
// other byte (blanks, "+", non-ASCII) as the user and the service gave it.
std::string report_value(const std::string& text);
// An id that a peer supplies (call ids, addresses), percent-encoded whole but
// for the characters of a query other than its separators: it is a stranger's
// text, so the server reads back exactly what was sent.
std::string report_peer_id(const std::string& text);

// One half. Every operation holds the half's own lock, so the collector's
// thread and the start-up thread (its reset) may both call it.
class call_data {
  public:
    // Which half is current: any non-zero type selects the caller half.
    enum call_type : int32_t { callee = 0, caller = 1 };
    using peer_texts = std::map<std::string, std::string>;

    virtual ~call_data() = default;
    virtual void start(const std::string& call_id, const std::string& peer_id,
                       const std::string& peer_account_id) = 0;
    // The call part of a report line for `peer_key`, ending with "&".
    virtual std::string report_part(const std::string& peer_key) = 0;

    // Adds `item` to the peer's text ("&"-joined) and returns the whole text.
    std::string append(const std::string& item, const std::string& peer_key);
    // Empties the peer's text; a peer never seen gets no entry.
    void clear_text(const std::string& peer_key);
    std::string get_text(const std::string& peer_key);
    // A snapshot in key order, to walk without the lock.
    peer_texts copy_texts();
    void reset();

  protected:
    pr::mutex lock_;
    std::string call_id_;
    std::string peer_id_;
    std::string peer_account_id_;
    peer_texts texts_;
};

// The outgoing direction: several devices of the callee may ring, so a line
// names the device it is about, or the account when it names none.
class caller_call_data : public call_data {
  public:
    void start(const std::string& call_id, const std::string& peer_id,
               const std::string& peer_account_id) override;
    std::string report_part(const std::string& peer_key) override;
};

// The incoming direction: one calling device.
class callee_call_data : public call_data {
  public:
    void start(const std::string& call_id, const std::string& peer_id,
               const std::string& peer_account_id) override;
    std::string report_part(const std::string& peer_key) override;
};

}  // namespace zindrok
