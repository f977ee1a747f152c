// test_pattern_frames OUT.bgr WxH COUNT FIRST_PICTURE FIRST_MS STEP_MS: writes
// COUNT pictures of the synthetic camera's test picture (packed B, G, R),
// numbered from FIRST_PICTURE and stamped FIRST_MS + k * STEP_MS, for the
// tests of the bar code reader.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/camera/synthetic/test_pattern.h"

int main(int argc, char** argv) {
    int width = 0, height = 0;
    if (argc != 7 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width < 1 ||
        height < 1 || width > 8192 || height > 8192) {
        std::fprintf(
            stderr,
            "usage: test_pattern_frames OUT.bgr WxH COUNT FIRST_PICTURE FIRST_MS STEP_MS\n");
        return 2;
    }
    const long count = std::strtol(argv[3], nullptr, 10);
    const unsigned long first = std::strtoul(argv[4], nullptr, 10);
    const long long first_ms = std::strtoll(argv[5], nullptr, 10);
    const long long step_ms = std::strtoll(argv[6], nullptr, 10);
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3);
    for (long k = 0; k < count; ++k) {
        vemba::camera::draw_test_pattern(frame.data(), width, height,
                                         static_cast<uint32_t>(first + k), first_ms + k * step_ms);
        if (std::fwrite(frame.data(), 1, frame.size(), out) != frame.size()) {
            std::perror(argv[1]);
            std::fclose(out);
            return 1;
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
