#include "client_app/desktop/drivers/video/capture/frame_conversion.h"

#include <cstring>
#include <vector>

namespace zindrok::video {

namespace {

// Coefficients scaled by 256 (16 fractional bits in all), taken at single
// precision as the tables have always been built.
struct RgbToYuvTables {
    int32_t yr[256], yg[256], yb[256], ur[256], ug[256], vg[256], vb[256], c112[256];
};
RgbToYuvTables g_tables;

void fillTable(int32_t* table, float coefficient) {
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<int32_t>(i * 256.0 * static_cast<double>(coefficient));
}

// Bytes of pixel (x, y) of a packed RGB24 buffer with `width` pixels a row.
inline const unsigned char* pixelAt(const unsigned char* rgb, unsigned width, unsigned x,
                                    unsigned y) {
    return rgb + (static_cast<size_t>(y) * width + x) * 3;
}

}  // namespace

void initRgbToYuvTables() {
    fillTable(g_tables.yr, 65.481f);
    fillTable(g_tables.yg, 128.553f);
    fillTable(g_tables.yb, 24.966f);
    fillTable(g_tables.ur, 37.797f);
    fillTable(g_tables.ug, 74.203f);
    fillTable(g_tables.vg, 93.786f);
    fillTable(g_tables.vb, 18.214f);
    fillTable(g_tables.c112, 112.0f);
}

bool cropFitsCamera(const FrameGeometry& g, CropTurn turn) {
    bool transposed = turn == CropTurn::Rotate0 || turn == CropTurn::Rotate180;
    unsigned columns = transposed ? g.cropHeight : g.cropWidth;
    unsigned rows = transposed ? g.cropWidth : g.cropHeight;
    return g.cropWidth > 0 && g.cropHeight > 0 && columns <= g.cameraWidth &&
           rows <= g.cameraHeight;
}

void cropTurn(CropTurn turn, const FrameGeometry& g, const unsigned char* camera,
              unsigned char* crop) {
    const unsigned cw = g.cropWidth, ch = g.cropHeight, wc = g.cameraWidth;
    unsigned char* out = crop;
    switch (turn) {
        case CropTurn::Rotate90:
        case CropTurn::Rotate270: {
            unsigned x0 = (g.cameraWidth - cw) / 2, y0 = (g.cameraHeight - ch) / 2;
            for (unsigned y = 0; y < ch; ++y) {
                unsigned row = turn == CropTurn::Rotate90 ? y0 + y : y0 + ch - 1 - y;
                std::memcpy(out + static_cast<size_t>(y) * cw * 3, pixelAt(camera, wc, x0, row),
                            static_cast<size_t>(cw) * 3);
            }
            return;
        }
        case CropTurn::Rotate180:
        case CropTurn::Rotate0: {
            unsigned x0 = (g.cameraWidth - ch) / 2, y0 = (g.cameraHeight - cw) / 2;
            for (unsigned y = 0; y < ch; ++y) {
                for (unsigned x = 0; x < cw; ++x) {
                    const unsigned char* p =
                        turn == CropTurn::Rotate180
                            ? pixelAt(camera, wc, x0 + y, y0 + x)
                            : pixelAt(camera, wc, x0 + ch - 1 - y, y0 + cw - 1 - x);
                    out[0] = p[0];
                    out[1] = p[1];
                    out[2] = p[2];
                    out += 3;
                }
            }
            return;
        }
    }
}

void flipRows(unsigned width, unsigned height, unsigned char* rgb) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<unsigned char> temp(rowBytes);
    for (unsigned k = 0; k < height / 2; ++k) {
        unsigned char* a = rgb + k * rowBytes;
        unsigned char* b = rgb + (height - 1 - k) * rowBytes;
        std::memcpy(temp.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, temp.data(), rowBytes);
    }
}

void downscale3to2(int srcWidth, int /*srcHeight*/, const unsigned char* src, unsigned dstWidth,
                   unsigned dstHeight, unsigned char* dst) {
    const size_t srcRow = static_cast<size_t>(srcWidth) * 3;
    const size_t dstRow = static_cast<size_t>(dstWidth) * 3;
    for (unsigned by = 0; by < dstHeight / 2; ++by) {
        const unsigned char* r0 = src + static_cast<size_t>(3 * by) * srcRow;
        const unsigned char* r1 = r0 + srcRow;
        const unsigned char* r2 = r1 + srcRow;
        unsigned char* d0 = dst + static_cast<size_t>(2 * by) * dstRow;
        unsigned char* d1 = d0 + dstRow;
        for (unsigned bx = 0; bx < dstWidth / 2; ++bx) {
            const size_t s = static_cast<size_t>(bx) * 9;
            const size_t d = static_cast<size_t>(bx) * 6;
            for (int c = 0; c < 3; ++c) {
                int p00 = r0[s + c], p10 = r0[s + 3 + c], p20 = r0[s + 6 + c];
                int p01 = r1[s + c], p11 = r1[s + 3 + c], p21 = r1[s + 6 + c];
                int p02 = r2[s + c], p12 = r2[s + 3 + c], p22 = r2[s + 6 + c];
                d0[d + c] = static_cast<unsigned char>(
                    (29 * p00 + 14 * p10 + 14 * p01 + 7 * p11 + 32) >> 6);
                d0[d + 3 + c] = static_cast<unsigned char>(
                    (29 * p20 + 14 * p10 + 14 * p21 + 7 * p11 + 32) >> 6);
                d1[d + c] = static_cast<unsigned char>(
                    (29 * p02 + 14 * p12 + 14 * p01 + 7 * p11 + 32) >> 6);
                d1[d + 3 + c] = static_cast<unsigned char>(
                    (29 * p22 + 14 * p12 + 14 * p21 + 7 * p11 + 32) >> 6);
            }
        }
    }
}

bool rgb24ToI420(int width, int height, const unsigned char* rgb, unsigned char* i420) {
    if (rgb == nullptr || i420 == nullptr) return false;
    // An odd size would read past the full-resolution chroma planes in the
    // last block column or row.
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) return false;
    const size_t n = static_cast<size_t>(width) * height;
    // Full-resolution chroma before the 2x2 average; per thread so that two
    // cameras never share them, and grown only, so a steady stream allocates
    // nothing.
    thread_local std::vector<unsigned char> uFull, vFull;
    if (uFull.size() < n) uFull.resize(n);
    if (vFull.size() < n) vFull.resize(n);
    const RgbToYuvTables& t = g_tables;
    for (size_t i = 0; i < n; ++i) {
        const unsigned r = rgb[3 * i], gr = rgb[3 * i + 1], b = rgb[3 * i + 2];
        i420[i] = static_cast<unsigned char>((t.yb[b] + t.yg[gr] + t.yr[r] + 1048576) >> 16);
        uFull[i] = static_cast<unsigned char>((t.c112[b] - t.ug[gr] - t.ur[r] + 8388608) >> 16);
        vFull[i] = static_cast<unsigned char>((t.c112[r] - t.vb[b] - t.vg[gr] + 8388608) >> 16);
    }
    unsigned char* uOut = i420 + n;
    unsigned char* vOut = uOut + n / 4;
    const size_t w = static_cast<size_t>(width);
    for (int by = 0; by < height / 2; ++by) {
        const size_t top = static_cast<size_t>(2 * by) * w;
        const size_t bottom = top + w;
        for (int bx = 0; bx < width / 2; ++bx) {
            const size_t c = static_cast<size_t>(2 * bx);
            *uOut++ = static_cast<unsigned char>(
                (uFull[top + c] + uFull[top + c + 1] + uFull[bottom + c] + uFull[bottom + c + 1]) >>
                2);
            *vOut++ = static_cast<unsigned char>(
                (vFull[top + c] + vFull[top + c + 1] + vFull[bottom + c] + vFull[bottom + c + 1]) >>
                2);
        }
    }
    return true;
}

std::string sizeToString(const std::pair<unsigned, unsigned>& size) {
    return std::to_string(size.first) + "x" + std::to_string(size.second);
}

}  // namespace zindrok::video
