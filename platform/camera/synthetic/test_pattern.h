// The synthetic camera's test picture: a moving pattern with two lines of bar
// code in the middle that carry the picture's number and its capture time, so
// that a screenshot of the far end's window tells which picture it shows and
// how long ago it was taken (tests/e2e/media/e2e_media.py reads them).
//
// Each line is kCodeCells cells, upright bars, of black (1) or white (0) on a
// white quiet zone two cells wide: the start guard 1010, 32 bits (24 of
// payload, most significant first, then a CRC-8 with polynomial 0x07 over the
// line's index byte and the three payload bytes), the end guard 0101. Line 0
// holds the picture number, line 1 the capture time in milliseconds
// (CLOCK_MONOTONIC), both modulo 2^24. Both lines are centred in the
// picture, each a twelfth of its height high.
#pragma once

#include <cstdint>

namespace vemba::camera {

inline constexpr int kCodeCells = 40;
inline constexpr int kCodeQuietCells = 2;
inline constexpr uint32_t kCodePayloadMask = 0xFFFFFF;

// The width of a cell in a width × height picture: the code with its quiet
// zone spans at most half the height, so that it stays whole in the centred
// portrait crops (2:3, down to 90 % of the height) the call sends from a
// landscape camera.
int code_cell_width(int width, int height);

// The check byte of one line.
uint8_t code_line_crc(int line, uint32_t payload);

// Draws picture `picture_number` taken at `capture_ms` into `bgr` (width ×
// height packed B, G, R, top row first). A picture too small for cells of a
// pixel gets the pattern without the code.
void draw_test_pattern(uint8_t* bgr, int width, int height, uint32_t picture_number,
                       int64_t capture_ms);

}  // namespace vemba::camera
