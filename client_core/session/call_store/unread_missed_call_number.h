// The unread missed-call number shown as a badge, versioned by a 64-bit stamp:
// a number is taken only with a newer stamp, and every change is posted to the
// user interface ("ui", event 35117). Runs on the session processor thread
// only, so it takes no lock of its own.
#pragma once

#include <cstdint>

#include "client_base/util/singleton.h"

namespace zindrok::callstore {

class UnreadMissedCallNumber : public Singleton<UnreadMissedCallNumber> {
  public:
    static UnreadMissedCallNumber* getInstance();
    virtual ~UnreadMissedCallNumber() = default;

    // Takes the server's count when the stamp is newer and the count differs.
    bool update(uint32_t count, uint64_t stamp);
    // Sets the count locally with the stamp advanced by one, when it differs
    // (and the stamp can still advance).
    bool setCount(uint32_t count);

    uint32_t count() const { return count_; }
    uint64_t stamp() const { return stamp_; }

  private:
    friend class Singleton<UnreadMissedCallNumber>;
    UnreadMissedCallNumber() = default;
    void post_() const;

    uint32_t count_ = 0;
    uint64_t stamp_ = 0;
};

}  // namespace zindrok::callstore
