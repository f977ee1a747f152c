// Colour conversion of the decoder's planar YUV 4:2:0 pictures into the
// packed RGB the raw-frame renderer takes: ITU-R BT.601 with studio-range
// luma, integer table look-ups only, one chroma look-up per 2 x 2 block. The
// 15- and 16-bit forms carry each row's quantisation error to the next pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zindrok::mformat {

// Pixel layouts of an image descriptor.
enum ImageKind : int32_t {
    kRgb555 = 0,
    kRgb565 = 1,
    kRgb24 = 2,
    kRgb32 = 3,   // fourth byte 0
    kRgba32 = 4,  // fourth byte 255
    kYv12 = 5,    // planar 4:2:0, V before U
    kYuyv = 6,    // packed 4:2:2 Y U Y V
    kYuyvAlt = 7,
    kYvyu = 8,  // packed 4:2:2 Y V Y U
    kUyvy = 9,  // packed 4:2:2 U Y V Y
    kYuv422Planar = 10,
    kI420 = 11,  // planar 4:2:0
    kI420Alt = 12,
    kYuv444Planar = 13,
};

struct ImageDescriptor {
    int32_t kind = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits_per_pixel = 0;
    size_t image_size = 0;
    uint8_t* buffer = nullptr;
    int32_t stride = 0;  // negative for bottom-up images
    int32_t stride2 = 0;
    int32_t stride3 = 0;
    size_t size2 = 0;
    size_t size3 = 0;
    // First, second and third plane, or for packed layouts the byte positions
    // of the samples inside the first pixel group.
    uint8_t* plane1 = nullptr;
    uint8_t* plane2 = nullptr;
    uint8_t* plane3 = nullptr;
    std::unique_ptr<uint8_t[]> owned;  // the buffer when describe allocated it
};

// Fills the descriptor (allocating the image when asked) and builds the
// tables on first use; 1.
int describeImage(ImageDescriptor& image, int32_t width, int32_t height, int32_t kind,
                  bool allocate);
// Converts the source's three planes into the destination's buffer by the
// destination kind (0 to 4); 0, or -1 for another destination kind.
int convertImage(const ImageDescriptor& source, const ImageDescriptor& destination);
// Idempotent.
void buildConversionTables();

}  // namespace zindrok::mformat
