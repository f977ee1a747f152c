// A non-blocking TCP client stream on a loop (the loop is its socket server).
#pragma once

#include "stack/loop/fd_watcher.h"
#include "stack/loop/loop.h"
#include "stack/xmpp/async_stream.h"

namespace stack::xmpp {

// Lives on the loop's thread: create, use and destroy it there. Readiness
// comes from Loop::watchFd; the socket is watched for writing only while a
// connect or a blocked send waits, so an idle stream costs nothing.
class TcpStream : public AsyncStream, private stack::loop::FdWatcher {
  public:
    explicit TcpStream(stack::loop::Loop& loop);
    ~TcpStream() override;

    int Connect(const ServerAddress& address) override;
    int Send(const void* bytes, size_t length) override;
    int Recv(void* buffer, size_t capacity) override;
    int Close() override;
    int GetError() const override { return error_; }
    ConnState GetState() const override { return state_; }

  private:
    void onFdReady(int fd, uint32_t events) override;
    void Watch();
    // Closes the socket and emits the close event.
    void Fail(int code);

    stack::loop::Loop& loop_;
    int fd_ = -1;
    ConnState state_ = kClosed;
    int error_ = 0;
    bool want_write_ = false;
    bool eof_ = false;
};

}  // namespace stack::xmpp
