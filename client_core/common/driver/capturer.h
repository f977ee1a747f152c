// The camera driver (type 1) as the video pipeline reaches it through the
// driver registry.
#pragma once

#include <cstdint>

#include "client_core/common/driver/generic_driver.h"

namespace zindrok::video {

class FrameReceiver;

struct CapturerParams {
    FrameReceiver* receiver = nullptr;
    uint32_t format = 0;  // four-character code the receiver expects
    int reserved = 0;
    unsigned width = 0;  // the largest encode size the caller accepts
    unsigned height = 0;
};

struct FrameInfo {
    unsigned width = 0;
    unsigned height = 0;
    uint32_t format = 0;
    unsigned stride = 0;
};

class Capturer : public driver::GenericDriver {
  public:
    virtual bool init(const CapturerParams& params) = 0;
    virtual void getFrameInfo(FrameInfo* info) = 0;
    virtual void setFrameInterval(unsigned milliseconds) = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual void uninit() = 0;
};

}  // namespace zindrok::video
