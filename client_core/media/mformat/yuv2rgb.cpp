#include "client_core/media/mformat/yuv2rgb.h"

#include <cstdlib>
#include <mutex>

namespace zindrok::mformat {

namespace {

constexpr int kClampLow = 512;  // clamp table index offset: -512 .. 1535

struct Tables {
    int32_t luma[256];
    int32_t u_blue[256];
    int32_t u_green[256];
    int32_t v_green[256];
    int32_t v_red[256];
    uint8_t clamp_storage[2048];
    const uint8_t* clamp = clamp_storage + kClampLow;
};

Tables g_tables;
std::once_flag g_tables_built;

void fill_tables() {
    for (int x = 0; x < 256; ++x) {
        g_tables.luma[x] = 298 * (x - 16);
        g_tables.u_blue[x] = 517 * (x - 128);
        g_tables.u_green[x] = 100 * (x - 128);
        g_tables.v_green[x] = 208 * (x - 128);
        g_tables.v_red[x] = 409 * (x - 128);
    }
    for (int i = -kClampLow; i < 2048 - kClampLow; ++i)
        g_tables.clamp_storage[i + kClampLow] =
            static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
}

struct ConvertArgs {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    uint8_t* out;
    int32_t width;
    int32_t height;
    int32_t y_stride;
    int32_t out_stride;
};

inline void store16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// The 15- and 16-bit forms: each row carries the low three bits of its last
// sums into the next pixel to the right.
template <bool k565>
void convert_dithered(const ConvertArgs& a) {
    const Tables& t = g_tables;
    const int32_t c_stride = a.y_stride / 2;
    for (int32_t row = 0; row + 1 < a.height; row += 2) {
        const uint8_t* y0 = a.y + static_cast<ptrdiff_t>(row) * a.y_stride;
        const uint8_t* y1 = y0 + a.y_stride;
        const uint8_t* u = a.u + static_cast<ptrdiff_t>(row / 2) * c_stride;
        const uint8_t* v = a.v + static_cast<ptrdiff_t>(row / 2) * c_stride;
        uint8_t* o0 = a.out + static_cast<ptrdiff_t>(row) * a.out_stride;
        uint8_t* o1 = o0 + a.out_stride;
        int32_t carry[2][3] = {{0, 0, 0}, {0, 0, 0}};
        for (int32_t i = 0; i < a.width / 2; ++i) {
            const int32_t ub = t.u_blue[u[i]];
            const int32_t guv = t.u_green[u[i]] + t.v_green[v[i]];
            const int32_t vr = t.v_red[v[i]];
            const uint8_t* rows_y[2] = {y0, y1};
            uint8_t* rows_o[2] = {o0, o1};
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < 2; ++c) {
                    const int32_t x = 2 * i + c;
                    const int32_t yy = t.luma[rows_y[r][x]];
                    int32_t* k = carry[r];
                    const int32_t rr = ((yy + vr) >> 8) + (k[0] & 7);
                    const int32_t gg = ((yy - guv) >> 8) + (k[1] & 7);
                    const int32_t bb = ((yy + ub) >> 8) + (k[2] & 7);
                    uint32_t value;
                    if (k565) {
                        value = ((t.clamp[rr] & 0xF8u) << 8) | ((t.clamp[gg] & 0xFCu) << 3) |
                                (t.clamp[bb] >> 3);
                    } else {
                        value = ((t.clamp[rr] & 0xF8u) << 7) | ((t.clamp[gg] & 0xF8u) << 2) |
                                (t.clamp[bb] >> 3);
                    }
                    store16(rows_o[r] + 2 * x, value);
                    k[0] = rr;
                    k[1] = gg;
                    k[2] = bb;
                }
            }
        }
    }
}

// 24- and 32-bit forms, without carries. Kind 2: B G R; 3: B G R 0; 4: R G B 255.
template <int kKind>
void convert_wide(const ConvertArgs& a) {
    const Tables& t = g_tables;
    const int32_t c_stride = a.y_stride / 2;
    constexpr int kBytes = kKind == kRgb24 ? 3 : 4;
    for (int32_t row = 0; row + 1 < a.height; row += 2) {
        const uint8_t* u = a.u + static_cast<ptrdiff_t>(row / 2) * c_stride;
        const uint8_t* v = a.v + static_cast<ptrdiff_t>(row / 2) * c_stride;
        for (int r = 0; r < 2; ++r) {
            const uint8_t* yrow = a.y + static_cast<ptrdiff_t>(row + r) * a.y_stride;
            uint8_t* orow = a.out + static_cast<ptrdiff_t>(row + r) * a.out_stride;
            for (int32_t i = 0; i < a.width / 2; ++i) {
                const int32_t ub = t.u_blue[u[i]];
                const int32_t guv = t.u_green[u[i]] + t.v_green[v[i]];
                const int32_t vr = t.v_red[v[i]];
                for (int c = 0; c < 2; ++c) {
                    const int32_t x = 2 * i + c;
                    const int32_t yy = t.luma[yrow[x]];
                    const uint8_t R = t.clamp[(yy + vr) >> 8];
                    const uint8_t G = t.clamp[(yy - guv) >> 8];
                    const uint8_t B = t.clamp[(yy + ub) >> 8];
                    uint8_t* p = orow + kBytes * x;
                    if (kKind == kRgba32) {
                        p[0] = R;
                        p[1] = G;
                        p[2] = B;
                        p[3] = 255;
                    } else {
                        p[0] = B;
                        p[1] = G;
                        p[2] = R;
                        if (kBytes == 4) p[3] = 0;
                    }
                }
            }
        }
    }
}

}  // namespace

void buildConversionTables() { std::call_once(g_tables_built, fill_tables); }

int describeImage(ImageDescriptor& image, int32_t width, int32_t height, int32_t kind,
                  bool allocate) {
    buildConversionTables();
    const bool bottom_up = height < 0;
    height = std::abs(height);
    image.kind = kind;
    image.width = width;
    image.height = height;
    image.stride2 = image.stride3 = 0;
    image.size2 = image.size3 = 0;
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    int32_t stride = 0;
    size_t offset1 = 0, offset2 = 0, offset3 = 0;
    bool planar = false;
    switch (kind) {
        case kRgb555:
        case kRgb565:
            image.bits_per_pixel = 16;
            stride = 2 * width;
            break;
        case kRgb24:
            image.bits_per_pixel = 24;
            stride = 3 * width;
            break;
        case kRgb32:
        case kRgba32:
            image.bits_per_pixel = 32;
            stride = 4 * width;
            break;
        case kYv12:
            image.bits_per_pixel = 12;
            planar = true;
            stride = width;
            offset2 = area;             // V
            offset3 = area + area / 4;  // U
            image.stride2 = image.stride3 = width / 2;
            image.size2 = image.size3 = area / 4;
            break;
        case kYuyv:
        case kYuyvAlt:
            image.bits_per_pixel = 16;
            stride = 2 * width;
            offset2 = 1;
            offset3 = 3;
            break;
        case kYvyu:
            image.bits_per_pixel = 16;
            stride = 2 * width;
            offset2 = 3;
            offset3 = 1;
            break;
        case kUyvy:
            image.bits_per_pixel = 16;
            stride = 2 * width;
            offset1 = 1;
            offset2 = 0;
            offset3 = 2;
            break;
        case kYuv422Planar:
            image.bits_per_pixel = 16;
            planar = true;
            stride = width;
            offset2 = area;
            offset3 = area + area / 2;
            image.stride2 = image.stride3 = width / 2;
            image.size2 = image.size3 = area / 2;
            break;
        case kI420:
        case kI420Alt:
            image.bits_per_pixel = 12;
            planar = true;
            stride = width;
            offset2 = area;
            offset3 = area + area / 4;
            image.stride2 = image.stride3 = width / 2;
            image.size2 = image.size3 = area / 4;
            break;
        case kYuv444Planar:
            image.bits_per_pixel = 24;
            planar = true;
            stride = width;
            offset2 = area;
            offset3 = 2 * area;
            image.stride2 = image.stride3 = width;
            image.size2 = image.size3 = area;
            break;
        default:
            image.bits_per_pixel = 12;
            break;
    }
    image.image_size = area * static_cast<size_t>(image.bits_per_pixel) / 8;
    image.stride = (bottom_up && !planar) ? -stride : stride;
    if (allocate) {
        image.owned.reset(new uint8_t[image.image_size]());
        image.buffer = image.owned.get();
    }
    if (image.buffer != nullptr) {
        image.plane1 = image.buffer + offset1;
        image.plane2 = image.buffer + offset2;
        image.plane3 = image.buffer + offset3;
    }
    return 1;
}

int convertImage(const ImageDescriptor& source, const ImageDescriptor& destination) {
    buildConversionTables();
    // A bottom-up destination starts at its last row.
    uint8_t* out = destination.buffer;
    if (destination.stride < 0 && out != nullptr)
        out += static_cast<ptrdiff_t>(source.height - 1) * -destination.stride;
    const ConvertArgs args{source.plane1, source.plane2, source.plane3, out,
                           source.width,  source.height, source.stride, destination.stride};
    if (args.height < 2) {
        return destination.kind >= kRgb555 && destination.kind <= kRgba32 ? 0 : -1;
    }
    switch (destination.kind) {
        case kRgb555:
            convert_dithered<false>(args);
            return 0;
        case kRgb565:
            convert_dithered<true>(args);
            return 0;
        case kRgb24:
            convert_wide<kRgb24>(args);
            return 0;
        case kRgb32:
            convert_wide<kRgb32>(args);
            return 0;
        case kRgba32:
            convert_wide<kRgba32>(args);
            return 0;
        default:
            return -1;
    }
}

}  // namespace zindrok::mformat
