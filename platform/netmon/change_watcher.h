// Waits for the kernel to report a change of the network configuration: a
// link, an IPv4 or IPv6 address or an IPv4 route added, removed or changed
// (rtnetlink). A wait can be ended from another thread at any time.
#pragma once

#include <atomic>

namespace vemba::netmon {

class ChangeWatcher {
  public:
    enum class Outcome { kChanged, kStopped, kFailed };

    ChangeWatcher();
    ~ChangeWatcher();
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

    // False when the wake-up channel could not be made (errno kept): then no
    // wait can be ended and the watcher must not be used.
    bool ready() const { return wake_fd_ >= 0; }
    int start_error() const { return start_error_; }

    // Opens the rtnetlink subscription. False with `error` = errno when the
    // socket cannot be opened or bound.
    bool subscribe(int& error);
    bool subscribed() const { return netlink_fd_ >= 0; }
    // Closes the subscription; the next wait needs a new one.
    void unsubscribe();

    // Blocks until a change arrives, stop() is called, or the socket fails.
    // The messages that follow the first within `window_ms` belong to the
    // same change and are read with it. A lost-messages overflow counts as
    // a change. On kFailed `error` holds errno.
    Outcome wait_for_change(int window_ms, int& error);

    // Blocks up to `ms` or until stop(); true when stopped.
    bool pause(int ms);

    // Ends the current and every later wait; any thread.
    void stop();
    bool stopped() const { return stopped_.load(); }

  private:
    // Reads every queued message; false (errno in `error`) on a failed read.
    // `got_any` is set when a message or an overflow was read.
    bool drain(int& error, bool& got_any);

    int wake_fd_ = -1;
    int start_error_ = 0;
    int netlink_fd_ = -1;
    std::atomic<bool> stopped_{false};
};

}  // namespace vemba::netmon
