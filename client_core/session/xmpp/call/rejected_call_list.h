// The calls the user rejected, by caller and call id, so that a late push or
// initiate of the same call does not ring again. Bounded: the oldest go
// first.
//
// Thread: the owner's (the call-session manager's processor thread).
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace vemba {

class rejected_call_list {
  public:
    static constexpr size_t kMaxRejectedCalls = 50;

    void add_to_rejected_call_id_list(const std::string& caller, const std::string& call_id);
    bool is_rejected_call_id(const std::string& caller, const std::string& call_id) const;
    const std::deque<std::string>& entries() const { return rejected_call_ids_; }

  private:
    std::deque<std::string> rejected_call_ids_;
};

}  // namespace vemba
