#include "platform/camera/synthetic/test_pattern.h"

#include <algorithm>
#include <cstring>

namespace vemba::camera {

namespace {

// Seven bars at three quarters of full level (B, G, R): none is the code's
// black or white.
constexpr uint8_t kBars[7][3] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                                 {191, 0, 191},   {0, 0, 191},   {191, 0, 0}};

void fill(uint8_t* bgr, int width, int x0, int y0, int x1, int y1, uint8_t b, uint8_t g,
          uint8_t r) {
    for (int y = y0; y < y1; ++y) {
        uint8_t* p = bgr + (static_cast<size_t>(y) * width + x0) * 3;
        for (int x = x0; x < x1; ++x, p += 3) {
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    }
}

void draw_moving_pattern(uint8_t* bgr, int width, int height, uint32_t n) {
    // Bars that scroll left by 4 pixels a picture.
    const int bar = std::max(1, width / 7);
    const int shift = static_cast<int>((n * 4) % static_cast<uint32_t>(bar * 7));
    for (int x = 0; x < width; ++x) {
        const uint8_t* colour = kBars[((x + shift) / bar) % 7];
        for (int y = 0; y < height; ++y) {
            std::memcpy(bgr + (static_cast<size_t>(y) * width + x) * 3, colour, 3);
        }
    }
    // A grey square that goes round the lowest third.
    const int side = std::max(1, height / 8);
    const int span_x = std::max(1, width - side), span_y = std::max(1, height / 3 - side);
    const int step = static_cast<int>(n % static_cast<uint32_t>(2 * (span_x + span_y)));
    int x = 0, y = 0;
    if (step < span_x) {
        x = step;
    } else if (step < span_x + span_y) {
        x = span_x, y = step - span_x;
    } else if (step < 2 * span_x + span_y) {
        x = 2 * span_x + span_y - step, y = span_y;
    } else {
        y = 2 * (span_x + span_y) - step;
    }
    y += height - height / 3;
    fill(bgr, width, x, y, std::min(width, x + side), std::min(height, y + side), 96, 96, 96);
}

void draw_code_line(uint8_t* bgr, int width, int x0, int y0, int unit, int line_height, int line,
                    uint32_t payload) {
    payload &= kCodePayloadMask;
    const uint32_t bits = payload << 8 | code_line_crc(line, payload);
    for (int cell = 0; cell < kCodeCells; ++cell) {
        bool black;
        if (cell < 4) {
            black = cell % 2 == 0;  // 1010
        } else if (cell >= kCodeCells - 4) {
            black = cell % 2 == 1;  // 0101
        } else {
            black = (bits >> (31 - (cell - 4))) & 1;
        }
        if (!black) continue;
        fill(bgr, width, x0 + cell * unit, y0, x0 + (cell + 1) * unit, y0 + line_height, 0, 0, 0);
    }
}

}  // namespace

int code_cell_width(int width, int height) {
    return std::min(width, height * 3 / 8) / (kCodeCells + 2 * kCodeQuietCells);
}

uint8_t code_line_crc(int line, uint32_t payload) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(line), static_cast<uint8_t>(payload >> 16),
                              static_cast<uint8_t>(payload >> 8), static_cast<uint8_t>(payload)};
    uint8_t crc = 0;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) {
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

void draw_test_pattern(uint8_t* bgr, int width, int height, uint32_t picture_number,
                       int64_t capture_ms) {
    if (width < 1 || height < 1) return;
    draw_moving_pattern(bgr, width, height, picture_number);
    const int unit = code_cell_width(width, height);
    if (unit < 1) return;
    const int line_height = height / 12;
    const int x0 = (width - kCodeCells * unit) / 2;
    const int y0 = height / 2 - line_height;
    // The white quiet zone round both lines.
    fill(bgr, width, x0 - kCodeQuietCells * unit, y0 - line_height / 2,
         x0 + (kCodeCells + kCodeQuietCells) * unit, y0 + 2 * line_height + line_height / 2, 255,
         255, 255);
    draw_code_line(bgr, width, x0, y0, unit, line_height, 0, picture_number);
    draw_code_line(bgr, width, x0, y0 + line_height, unit, line_height, 1,
                   static_cast<uint32_t>(capture_ms));
}

}  // namespace vemba::camera
