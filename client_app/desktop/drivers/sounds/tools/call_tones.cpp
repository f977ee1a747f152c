// call_tones FOLDER: writes the two call sounds as 16-bit mono PCM WAV files,
//   FOLDER/ringtone.wav  two short bursts of 440 + 480 Hz, then 2 s of silence
//   FOLDER/ringback.wav  2 s of 440 + 480 Hz, then 4 s of silence
// Both loop while they play, so each file is one period of its cadence.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr double kPi = 3.14159265358979323846;

struct Segment {
    double seconds;
    bool tone;
};

std::vector<int16_t> cadence(const std::vector<Segment>& segments) {
    std::vector<int16_t> samples;
    for (const Segment& s : segments) {
        const int n = static_cast<int>(s.seconds * kRate);
        const int ramp = kRate / 200;  // 5 ms fades: no clicks at the edges
        for (int i = 0; i < n; ++i) {
            double v = 0;
            if (s.tone) {
                const double t = static_cast<double>(i) / kRate;
                v = 0.25 * (std::sin(2 * kPi * 440 * t) + std::sin(2 * kPi * 480 * t));
                const int edge = i < n - 1 - i ? i : n - 1 - i;
                if (edge < ramp) v *= static_cast<double>(edge) / ramp;
            }
            samples.push_back(static_cast<int16_t>(std::lround(v * 32767)));
        }
    }
    return samples;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

bool writeWav(const std::string& path, const std::vector<int16_t>& samples) {
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kRate);
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
    for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "call_tones: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: call_tones FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const bool ok = writeWav(folder + "/ringtone.wav",
                             cadence({{0.4, true}, {0.2, false}, {0.4, true}, {2.0, false}})) &&
                    writeWav(folder + "/ringback.wav", cadence({{2.0, true}, {4.0, false}}));
    return ok ? 0 : 1;
}
