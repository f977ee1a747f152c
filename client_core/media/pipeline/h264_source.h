// The stages of the H.264 send chain: a source pushes NAL units into a sink;
// a filter is both. H264Capture is the driver interface (type 4) of a source
// that captures and encodes; the software capture implements it on the
// desktop, where no such driver is registered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::video {

class H264Sink {
  public:
    virtual ~H264Sink() = default;
    // 0 or more on success, -1 when the stage is not connected.
    virtual int addNalu(uint64_t ms, size_t length, const uint8_t* nal) = 0;
};

class H264Source {
  public:
    virtual ~H264Source() = default;
    virtual void setSink(H264Sink* sink) = 0;
};

class H264Filter : public H264Source, public H264Sink {};

struct H264CaptureParams {
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    uint32_t framePeriodMs = 0;
    uint32_t bitrate = 0;  // bit/s
    uint32_t idrPeriod = 0;
    bool lowRes = false;
};

class H264Capture : public H264Source, public driver::GenericDriver {
  public:
    int32_t getDriverType() const final { return driver::kH264Capture; }
    virtual bool init(const H264CaptureParams& params) = 0;
    virtual void setRate(uint32_t bitrate, uint32_t framePeriodMs) = 0;
    virtual void setResolution(int width, int height) = 0;
    virtual void forceIDR() = 0;
    virtual bool isCameraAvailable(int camera) = 0;
    virtual void setCamera(int camera) = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual void finish() = 0;
};

}  // namespace zindrok::video
