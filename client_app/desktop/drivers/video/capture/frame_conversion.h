// Pixel work on captured camera frames: the crop-and-turn transforms on packed
// RGB24 buffers (3 bytes a pixel, rows without padding), the 3:2 area
// downscale, the row flip and the table-driven RGB24 to I420 converter.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zindrok::video {

// Sizes in pixels. The crop size equals the encode size, or is exactly 3/2 of
// it; crop and encode sizes are even.
struct FrameGeometry {
    unsigned cameraWidth = 0;
    unsigned cameraHeight = 0;
    unsigned cropWidth = 0;
    unsigned cropHeight = 0;
    unsigned encodeWidth = 0;
    unsigned encodeHeight = 0;
};

// The four ways a crop is taken from a bottom-row-first camera frame.
// Rotate270 gives the upright centred crop top row first; Rotate90 the same
// crop upside down; Rotate180 a transpose of the centred portrait region;
// Rotate0 that transpose turned half a turn.
enum class CropTurn { Rotate0, Rotate90, Rotate180, Rotate270 };

// True when the source region of `turn` lies inside the camera frame.
bool cropFitsCamera(const FrameGeometry& geometry, CropTurn turn);

// Writes the cropWidth x cropHeight destination from the camera frame.
// The caller has checked cropFitsCamera.
void cropTurn(CropTurn turn, const FrameGeometry& geometry, const unsigned char* camera,
              unsigned char* crop);

// Reverses the row order of a width x height RGB24 buffer in place.
void flipRows(unsigned width, unsigned height, unsigned char* rgb);

// Each 3x3 source block becomes 2x2 destination pixels, weights 29/14/14/7
// of 64 per byte. srcHeight is not read; an odd last destination column or
// row is not written.
void downscale3to2(int srcWidth, int srcHeight, const unsigned char* src, unsigned dstWidth,
                   unsigned dstHeight, unsigned char* dst);

// Fills the eight RGB to YUV lookup tables (idempotent).
void initRgbToYuvTables();

// BT.601 studio-range conversion of a width x height RGB24 frame (bytes R, G,
// B) into I420. False for null buffers or a size that is not positive and even.
bool rgb24ToI420(int width, int height, const unsigned char* rgb, unsigned char* i420);

// "480x320".
std::string sizeToString(const std::pair<unsigned, unsigned>& size);

}  // namespace zindrok::video
