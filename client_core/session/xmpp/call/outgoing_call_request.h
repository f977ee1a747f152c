// What the user asked for in an outgoing call: the callee and, once the
// contact resolver answered, its devices, with the id of the device request
// whose answer the call waits for. Made when the user places a call, dropped
// at the end of the call.
//
// Thread: the owner's (the call-session manager's processor thread).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vemba {

class outgoing_call_request {
  public:
    // Resolver replies beyond this many devices are not used.
    static constexpr size_t kMaxResolvedDevices = 32;
    // An account id of one of these lengths is already a device user name.
    static constexpr size_t kDeviceIdLength = 32;
    static constexpr size_t kLongDeviceIdLength = 60;

    struct call_request : std::enable_shared_from_this<call_request> {
        std::string account_id;
        std::string display_name;
        std::vector<std::string> devices;  // full JIDs
    };

    // Replaces any earlier request.
    void start(const std::string& account_id, const std::string& display_name);
    // Drops the request and stops waiting for any answer.
    void clear() {
        request_.reset();
        awaited_answer_.clear();
    }

    // The device request `request_id` was sent for this call: its answer is
    // the one taken.
    void await_answer(const std::string& request_id) { awaited_answer_ = request_id; }
    // An older request's late answer is not this call's.
    void stop_awaiting_answer() { awaited_answer_.clear(); }
    // Whether `request_id` is the awaited answer, which is then no longer
    // awaited; any other answer is logged and dropped.
    bool take_answer(const std::string& request_id);

    // Empty without a request.
    std::string account_id() const { return request_ ? request_->account_id : std::string(); }
    std::string display_name() const { return request_ ? request_->display_name : std::string(); }
    static bool is_device_id(const std::string& account_id) {
        return account_id.size() == kDeviceIdLength || account_id.size() == kLongDeviceIdLength;
    }
    // The resolver's user names as full JIDs ending in `suffix`: malformed
    // names are skipped and at most kMaxResolvedDevices kept, each logged.
    // They become the request's devices when there is a request.
    void set_resolved_devices(const std::vector<std::string>& user_names,
                              const std::string& suffix);

    const std::shared_ptr<call_request>& get() const { return request_; }

  private:
    std::shared_ptr<call_request> request_;
    std::string awaited_answer_;  // empty: none
};

}  // namespace vemba
