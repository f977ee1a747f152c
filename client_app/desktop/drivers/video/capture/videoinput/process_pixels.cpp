#include "client_app/desktop/drivers/video/capture/videoinput/process_pixels.h"

#include <cstddef>
#include <cstring>

namespace zindrok::video {

void processPixels(const unsigned char* source, unsigned char* destination, int width, int height,
                   bool swap, bool flip) {
    if (width <= 0 || height <= 0) return;
    const size_t row = static_cast<size_t>(width) * 3;
    if (!swap && !flip) {
        std::memcpy(destination, source, row * static_cast<size_t>(height));
        return;
    }
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = source + row * static_cast<size_t>(flip ? height - 1 - y : y);
        unsigned char* out = destination + row * static_cast<size_t>(y);
        if (!swap) {
            std::memcpy(out, in, row);
            continue;
        }
        for (size_t x = 0; x < row; x += 3) {
            out[x] = in[x + 2];
            out[x + 1] = in[x + 1];
            out[x + 2] = in[x];
        }
    }
}

}  // namespace zindrok::video
