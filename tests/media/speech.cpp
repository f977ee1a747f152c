#include "tests/media/speech.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace media_test {

bool run(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status != 0) {
        ADD_FAILURE() << "command failed (" << status << "): " << command;
        return false;
    }
    return true;
}

std::string scratch_dir(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf =
        name + "_" + (info ? std::string(info->test_suite_name()) + "_" + info->name() : "run");
    for (char& c : leaf) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    const std::string dir = std::filesystem::current_path().string() + "/" + leaf;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<int16_t> read_raw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

void write_raw(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 2));
}

std::vector<int16_t> speech(uint32_t rate, int silence_ms) {
    const std::string dir = scratch_dir("speech" + std::to_string(rate));
    const std::string wav = dir + "/speech.wav", raw = dir + "/speech.raw";
    if (!run("espeak-ng -w " + wav +
             " 'The quick brown fox jumps over the lazy dog, twice a day.'") ||
        !run("sox " + wav + " -r " + std::to_string(rate) +
             " -c 1 -b 16 -e signed-integer -t raw " + raw + " norm -3")) {
        return {};
    }
    std::vector<int16_t> samples = read_raw(raw);
    samples.resize(samples.size() + rate * silence_ms / 1000, 0);
    return samples;
}

double rms(const int16_t* samples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
    return count ? std::sqrt(sum / double(count)) : 0;
}

size_t first_loud(const std::vector<int16_t>& samples, int threshold) {
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int{samples[i]}) > threshold) return i;
    }
    return samples.size();
}

Alignment align(const std::vector<int16_t>& sent, const std::vector<int16_t>& received,
                size_t max_lag, size_t min_lag) {
    Alignment best;
    for (size_t lag = min_lag; lag <= max_lag && lag < received.size(); ++lag) {
        const size_t n = std::min(sent.size(), received.size() - lag);
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < n; ++i) {
            const double x = sent[i], y = received[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        const double c = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0;
        if (c > best.correlation) best = {lag, c};
    }
    return best;
}

}  // namespace media_test
