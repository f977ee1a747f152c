#include "platform/camera/synthetic/synthetic_camera.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/thread.h"
#include "client_base/sys/clock.h"
#include "platform/camera/synthetic/test_pattern.h"

namespace vemba::camera {

namespace {

constexpr int kMaxSide = 8192;
constexpr const char* kTestPatternName = "pattern";

bool parse_side(const std::string& text, int* out) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMaxSide) return false;
    *out = value;
    return true;
}

std::vector<Capability> default_capabilities(int width, int height) {
    Capability cap;
    cap.fourcc = kFourccBgr24;
    cap.min_width = cap.max_width = width;
    cap.min_height = cap.max_height = height;
    cap.step_width = cap.step_height = 1;
    cap.min_interval = kSyntheticMinInterval;
    cap.max_interval = kSyntheticMaxInterval;
    return {cap};
}

// Reads exactly `size` bytes at `offset`; false on an error or a short file.
bool read_at(int fd, uint8_t* data, size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = ::pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

class SyntheticCamera : public Camera {
  public:
    // fd is -1 for the test picture.
    SyntheticCamera(SyntheticDevice device, int fd, size_t frame_count)
        : device_(std::move(device)), fd_(fd), frame_count_(frame_count) {
        if (device_.capabilities.empty()) {
            device_.capabilities = default_capabilities(device_.width, device_.height);
        }
        format_ = {device_.width, device_.height, kFourccBgr24, kSyntheticMinInterval};
    }

    ~SyntheticCamera() override {
        stop();
        if (fd_ >= 0) ::close(fd_);
    }

    std::vector<Capability> capabilities() override { return device_.capabilities; }

    bool current_format(Format* format) override {
        *format = format_;
        return true;
    }

    bool set_format(const Format& format) override {
        if (thread_) {
            ZK_LOG_ERROR(vcapture, "synthetic camera: format change refused while running");
            return false;
        }
        for (const Capability& cap : device_.capabilities) {
            if (cap.fourcc != format.fourcc || !offers_size(cap, format.width, format.height)) {
                continue;
            }
            int64_t interval =
                format.interval == kNoInterval
                    ? std::clamp(format_.interval, cap.min_interval, cap.max_interval)
                    : std::clamp(format.interval, cap.min_interval, cap.max_interval);
            format_ = {format.width, format.height, format.fourcc, interval};
            return true;
        }
        return false;
    }

    bool start(FrameCallback on_frame) override {
        if (thread_ || !on_frame) return false;
        stop_requested_ = false;
        int64_t interval = format_.interval > 0 ? format_.interval : kSyntheticMinInterval;
        thread_ = std::make_unique<zindrok::pr::thread>(
            [this, on_frame = std::move(on_frame), interval] { run(on_frame, interval); },
            "synthetic camera");
        if (!thread_->is_valid()) {
            ZK_LOG_ERROR(vcapture, "synthetic camera: its thread did not start");
            thread_.reset();
            return false;
        }
        return true;
    }

    void stop() override {
        if (!thread_) return;
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_requested_ = true;
        }
        cv_.notify_all();
        thread_->join();
        thread_.reset();
    }

  private:
    void run(const FrameCallback& on_frame, int64_t interval) {
        const size_t frame_bytes = static_cast<size_t>(device_.width) * device_.height * 3;
        std::vector<uint8_t> frame(frame_bytes);
        int64_t origin = zindrok::pr::steady_ms();
        int64_t elapsed = 0;  // 100-ns units since origin
        for (size_t index = 0;; ++index) {
            // As a camera's, each frame comes one interval after the last (the
            // first one interval after the start).
            elapsed += interval;
            int64_t deadline = origin + elapsed / 10000;
            int64_t now = zindrok::pr::steady_ms();
            if (deadline < now) {  // fell behind (a slow consumer): pace from now on
                origin = now;
                elapsed = 0;
                deadline = now;
            }
            {
                std::unique_lock<std::mutex> lock(m_);
                if (zindrok::pr::wait_until(lock, cv_, deadline,
                                            [this] { return stop_requested_; })) {
                    return;
                }
            }
            if (device_.test_pattern) {
                draw_test_pattern(frame.data(), device_.width, device_.height,
                                  static_cast<uint32_t>(index), zindrok::pr::steady_ms());
                on_frame(frame.data(), frame.size());
                continue;
            }
            off_t offset = static_cast<off_t>((index % frame_count_) * frame_bytes);
            if (!read_at(fd_, frame.data(), frame_bytes, offset)) {
                ZK_LOG_ERROR(vcapture, "synthetic camera: cannot read a frame of %s; it stops",
                             device_.file.c_str());
                return;
            }
            on_frame(frame.data(), frame.size());
        }
    }

    SyntheticDevice device_;
    const int fd_;
    const size_t frame_count_;
    Format format_;  // owner's thread only

    std::unique_ptr<zindrok::pr::thread> thread_;  // owner's thread only
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_requested_ = false;  // guarded by m_
};

}  // namespace

std::optional<SyntheticDevice> parse_synthetic_setting(const std::string& value) {
    size_t colon = value.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string size = value.substr(colon + 1);
    size_t x = size.find('x');
    if (x == std::string::npos) return std::nullopt;
    SyntheticDevice device;
    if (!parse_side(size.substr(0, x), &device.width) ||
        !parse_side(size.substr(x + 1), &device.height)) {
        return std::nullopt;
    }
    device.file = value.substr(0, colon);
    if (device.file == kTestPatternName) {
        device.file.clear();
        device.test_pattern = true;
    }
    return device;
}

SyntheticCameraSystem::SyntheticCameraSystem(std::vector<SyntheticDevice> devices)
    : devices_(std::move(devices)) {}

std::vector<DeviceInfo> SyntheticCameraSystem::list() {
    std::vector<DeviceInfo> infos;
    for (const SyntheticDevice& device : devices_) {
        infos.push_back({device.name, device.description});
    }
    return infos;
}

std::unique_ptr<Camera> SyntheticCameraSystem::open(size_t index) {
    if (index >= devices_.size()) {
        ZK_LOG_ERROR(vcapture, "synthetic camera %zu: no such camera", index);
        return nullptr;
    }
    const SyntheticDevice& device = devices_[index];
    if (device.width < 1 || device.width > kMaxSide || device.height < 1 ||
        device.height > kMaxSide) {
        ZK_LOG_ERROR(vcapture, "synthetic camera %zu: bad frame size %dx%d", index, device.width,
                     device.height);
        return nullptr;
    }
    if (device.test_pattern) {
        ++open_count_;
        return std::make_unique<SyntheticCamera>(device, -1, 0);
    }
    int fd = ::open(device.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ZK_LOG_ERROR(vcapture, "synthetic camera: cannot open %s: %s", device.file.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    const size_t frame_bytes = static_cast<size_t>(device.width) * device.height * 3;
    if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < frame_bytes) {
        ZK_LOG_ERROR(vcapture, "synthetic camera: %s holds no whole %dx%d frame",
                     device.file.c_str(), device.width, device.height);
        ::close(fd);
        return nullptr;
    }
    size_t size = static_cast<size_t>(st.st_size);
    if (size % frame_bytes != 0) {
        ZK_LOG_WARN(vcapture, "synthetic camera: %s ends in %zu bytes of no whole frame; skipped",
                    device.file.c_str(), size % frame_bytes);
    }
    ++open_count_;
    return std::make_unique<SyntheticCamera>(device, fd, size / frame_bytes);
}

}  // namespace vemba::camera
