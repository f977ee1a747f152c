// Test helpers of the video-mail tree: a top context that keeps the tree's
// timers on a message thread and records the actions that reach it, and
// recording request/response states.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/session/video_mail/context.h"
#include "client_core/session/video_mail/http_context.h"

namespace vemba::videomail::testing {

// A message thread that does nothing with messages: it runs the timers.
class TimerOnlyThread : public zindrok::messaging::MessageJingleThread {
  public:
    using MessageJingleThread::MessageJingleThread;
    void receiveJingleMessage(zindrok::messaging::MsgPtr) override {}
};

class RecordingRoot : public CompoundContext {
  public:
    explicit RecordingRoot(std::shared_ptr<zindrok::messaging::MessageJingleThread> thread)
        : CompoundContext("RecordingRoot", nullptr), thread_(std::move(thread)) {}

    std::shared_ptr<zindrok::messaging::MessageJingleThread> TimerThread() const override {
        return thread_;
    }

    using CompoundContext::Handle;
    void Handle(const std::shared_ptr<State>& from, int action) override {
        std::lock_guard<std::mutex> guard(m_);
        actions_.push_back(from->Name() + ":" + std::to_string(action));
    }
    std::vector<std::string> actions() {
        std::lock_guard<std::mutex> guard(m_);
        return actions_;
    }

  private:
    std::shared_ptr<zindrok::messaging::MessageJingleThread> thread_;
    std::mutex m_;
    std::vector<std::string> actions_;
};

// A loopback port that accepts connections into its backlog and never
// answers, so requests to it wait until something ends them.
class SilentPort {
  public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            port_ = 0;
        else
            port_ = ntohs(address.sin_port);
    }
    ~SilentPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace vemba::videomail::testing
