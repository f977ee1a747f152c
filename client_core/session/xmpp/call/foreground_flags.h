// Two views of whether the user sees the client: the application's, as the
// media-engine manager's gate last saw it (written from that gate's thread,
// hence atomic), and the call UI's, which an incoming call starts with.
//
// Thread: the application's flag any; the call UI's the owner's.
#pragma once

#include <atomic>

namespace vemba {

class foreground_flags {
  public:
    void set_app_in_foreground(bool in_foreground) { app_.store(in_foreground); }
    bool app_in_foreground() const { return app_.load(); }
    void set_in_foreground(bool in_foreground) { call_ui_ = in_foreground; }
    bool in_foreground() const { return call_ui_; }

  private:
    std::atomic<bool> app_{true};
    bool call_ui_ = false;
};

}  // namespace vemba
