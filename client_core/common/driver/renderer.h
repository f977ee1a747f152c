// The video renderer (type 3) as the receive pipeline reaches it through the
// driver registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::video {

class RendererBase : public driver::GenericDriver {
  public:
    virtual bool init() = 0;
    // Pixel-format code of the frames `render` takes.
    virtual uint32_t getFormat() = 0;
    virtual void clear() = 0;
};

class Renderer : public RendererBase {
  public:
    int32_t getDriverType() const override { return driver::kRenderer; }
    virtual void render(const unsigned char* pixels, int width, int height, int bytesPerLine) = 0;
};

}  // namespace zindrok::video

namespace zindrok::video {

// A renderer that takes H.264 units and decodes by itself (type 5).
class H264Renderer : public RendererBase {
  public:
    int32_t getDriverType() const override { return driver::kRenderEngine; }
    virtual void render(uint32_t timestamp, int flags, size_t length, const unsigned char* nal) = 0;
};

}  // namespace zindrok::video
