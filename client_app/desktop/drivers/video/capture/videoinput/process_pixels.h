#pragma once

namespace zindrok::video {

// Copies a frame of packed 24-bit pixels (rows of exactly width × 3 bytes),
// exchanging bytes 0 and 2 of every pixel when `swap`, and writing the rows
// last to first when `flip`.
void processPixels(const unsigned char* source, unsigned char* destination, int width, int height,
                   bool swap, bool flip);

}  // namespace zindrok::video
