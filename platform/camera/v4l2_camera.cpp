#include "platform/camera/v4l2_camera.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/thread.h"

namespace vemba::camera {

namespace {

// Bounds on what a driver's enumerations may return, so that a faulty driver
// cannot keep a listing going forever.
constexpr unsigned kMaxFormats = 64;
constexpr unsigned kMaxSizes = 256;
constexpr unsigned kMaxIntervals = 64;
constexpr unsigned kBufferCount = 4;
// Used when a camera lists no frame intervals for a size.
constexpr int64_t kUnlistedInterval = 333333;

std::string fixed_text(const uint8_t* text, size_t size) {
    const char* chars = reinterpret_cast<const char*>(text);
    return std::string(chars, strnlen(chars, size));
}

int64_t to_units(const v4l2_fract& fraction) {
    if (fraction.denominator == 0) return 0;
    return static_cast<int64_t>(fraction.numerator) * kIntervalUnitsPerSecond /
           fraction.denominator;
}

// Intervals from a frame rate (10000000 / fps, cut) go back as 1/fps, which
// is how drivers list them; others as the exact fraction.
v4l2_fract to_fraction(int64_t units) {
    int64_t fps = (kIntervalUnitsPerSecond + units / 2) / units;
    if (fps > 0 && std::llabs(kIntervalUnitsPerSecond / fps - units) <= 1) {
        return {1, static_cast<uint32_t>(fps)};
    }
    int64_t divisor = std::gcd(units, kIntervalUnitsPerSecond);
    return {static_cast<uint32_t>(units / divisor),
            static_cast<uint32_t>(kIntervalUnitsPerSecond / divisor)};
}

class V4l2Camera : public Camera {
  public:
    V4l2Camera(std::shared_ptr<V4l2Io> io, int fd, std::string path)
        : io_(std::move(io)), fd_(fd), path_(std::move(path)) {}

    ~V4l2Camera() override {
        stop();
        io_->close(fd_);
    }

    std::vector<Capability> capabilities() override {
        std::vector<Capability> caps;
        for (unsigned f = 0; f < kMaxFormats; ++f) {
            v4l2_fmtdesc desc{};
            desc.index = f;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (io_->ioctl(fd_, VIDIOC_ENUM_FMT, &desc) < 0) break;
            // libv4l2's converted formats are offered at every size of the
            // camera's own; they are no capability of the camera.
            if (desc.flags & V4L2_FMT_FLAG_EMULATED) continue;
            for (unsigned s = 0; s < kMaxSizes; ++s) {
                v4l2_frmsizeenum size{};
                size.index = s;
                size.pixel_format = desc.pixelformat;
                if (io_->ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
                Capability cap;
                cap.fourcc = desc.pixelformat;
                if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                    cap.min_width = cap.max_width = static_cast<int>(size.discrete.width);
                    cap.min_height = cap.max_height = static_cast<int>(size.discrete.height);
                    cap.step_width = cap.step_height = 1;
                } else {
                    cap.min_width = static_cast<int>(size.stepwise.min_width);
                    cap.max_width = static_cast<int>(size.stepwise.max_width);
                    cap.min_height = static_cast<int>(size.stepwise.min_height);
                    cap.max_height = static_cast<int>(size.stepwise.max_height);
                    cap.step_width = static_cast<int>(std::max(1u, size.stepwise.step_width));
                    cap.step_height = static_cast<int>(std::max(1u, size.stepwise.step_height));
                }
                read_intervals(cap);
                caps.push_back(cap);
                if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
            }
        }
        return caps;
    }

    bool current_format(Format* format) override {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io_->ioctl(fd_, VIDIOC_G_FMT, &fmt) < 0) return false;
        format->width = static_cast<int>(fmt.fmt.pix.width);
        format->height = static_cast<int>(fmt.fmt.pix.height);
        format->fourcc = fmt.fmt.pix.pixelformat;
        format->interval = kNoInterval;
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io_->ioctl(fd_, VIDIOC_G_PARM, &parm) == 0 &&
            (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
            int64_t units = to_units(parm.parm.capture.timeperframe);
            if (units > 0) format->interval = units;
        }
        return true;
    }

    bool set_format(const Format& format) override {
        if (thread_) {
            ZK_LOG_ERROR(vcapture, "%s: format change refused while streaming", path_.c_str());
            return false;
        }
        if (format.width <= 0 || format.height <= 0) return false;
        if (!try_then_set(format.width, format.height, format.fourcc)) return false;
        if (format.interval > 0) {
            interval_ = format.interval;
            apply_interval();
        }
        return true;
    }

    bool start(FrameCallback on_frame) override {
        if (thread_ || !on_frame) return false;
        Format format;
        if (!current_format(&format)) {
            ZK_LOG_ERROR(vcapture, "%s: cannot read its format: %s", path_.c_str(),
                         std::strerror(errno));
            return false;
        }
        if (format.width <= 0 || format.height <= 0) return false;
        // The camera was set to one of its own formats at this size; libv4l2
        // converts that into BGR24.
        v4l2_format fmt{};
        if (!set_exact(VIDIOC_S_FMT, format.width, format.height, kFourccBgr24, &fmt)) {
            ZK_LOG_ERROR(vcapture, "%s: no BGR24 frames at %dx%d", path_.c_str(), format.width,
                         format.height);
            return false;
        }
        if (interval_ > 0) apply_interval();
        width_ = format.width;
        height_ = format.height;
        stride_ = fmt.fmt.pix.bytesperline;
        if (stride_ == 0) stride_ = static_cast<uint32_t>(width_) * 3;
        if (stride_ < static_cast<uint32_t>(width_) * 3) {
            ZK_LOG_ERROR(vcapture, "%s: row length %u below %d pixels", path_.c_str(), stride_,
                         width_);
            return false;
        }
        if (!map_and_queue_buffers()) {
            release_buffers();
            return false;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_fd_ < 0 || io_->ioctl(fd_, VIDIOC_STREAMON, &type) < 0) {
            ZK_LOG_ERROR(vcapture, "%s: cannot start streaming: %s", path_.c_str(),
                         std::strerror(errno));
            release_buffers();
            return false;
        }
        thread_ = std::make_unique<zindrok::pr::thread>(
            [this, on_frame = std::move(on_frame)] { run(on_frame); }, "v4l2 camera");
        if (!thread_->is_valid()) {
            ZK_LOG_ERROR(vcapture, "%s: its streaming thread did not start", path_.c_str());
            thread_.reset();
            io_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
            release_buffers();
            return false;
        }
        return true;
    }

    void stop() override {
        if (!thread_) return;
        uint64_t one = 1;
        if (::write(stop_fd_, &one, sizeof one) != sizeof one) {
            ZK_LOG_ERROR(vcapture, "%s: cannot signal its streaming thread", path_.c_str());
        }
        thread_->join();
        thread_.reset();
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        io_->ioctl(fd_, VIDIOC_STREAMOFF, &type);  // fails for a camera that went away
        release_buffers();
    }

  private:
    struct Buffer {
        void* address = nullptr;
        size_t length = 0;
    };

    void read_intervals(Capability& cap) {
        int64_t lowest = 0;
        int64_t highest = 0;
        for (unsigned i = 0; i < kMaxIntervals; ++i) {
            v4l2_frmivalenum ival{};
            ival.index = i;
            ival.pixel_format = cap.fourcc;
            ival.width = static_cast<uint32_t>(cap.max_width);
            ival.height = static_cast<uint32_t>(cap.max_height);
            if (io_->ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &ival) < 0) break;
            if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                int64_t units = to_units(ival.discrete);
                if (units <= 0) continue;
                lowest = lowest == 0 ? units : std::min(lowest, units);
                highest = std::max(highest, units);
            } else {
                lowest = to_units(ival.stepwise.min);
                highest = to_units(ival.stepwise.max);
                break;
            }
        }
        if (lowest <= 0 || highest < lowest) lowest = highest = kUnlistedInterval;
        cap.min_interval = lowest;
        cap.max_interval = highest;
    }

    // Asks `request` (TRY_FMT or S_FMT) for the size and code; true only when
    // the answer is exactly that.
    bool set_exact(unsigned long request, int width, int height, FourCC code, v4l2_format* fmt) {
        *fmt = {};
        fmt->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt->fmt.pix.width = static_cast<uint32_t>(width);
        fmt->fmt.pix.height = static_cast<uint32_t>(height);
        fmt->fmt.pix.pixelformat = code;
        fmt->fmt.pix.field = V4L2_FIELD_ANY;
        if (io_->ioctl(fd_, request, fmt) < 0) return false;
        return fmt->fmt.pix.width == static_cast<uint32_t>(width) &&
               fmt->fmt.pix.height == static_cast<uint32_t>(height) &&
               fmt->fmt.pix.pixelformat == code;
    }

    bool try_then_set(int width, int height, FourCC code) {
        v4l2_format fmt;
        return set_exact(VIDIOC_TRY_FMT, width, height, code, &fmt) &&
               set_exact(VIDIOC_S_FMT, width, height, code, &fmt);
    }

    void apply_interval() {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe = to_fraction(interval_);
        if (io_->ioctl(fd_, VIDIOC_S_PARM, &parm) < 0) {
            ZK_LOG_DEBUG(vcapture, "%s: frame interval %lld not set: %s", path_.c_str(),
                         static_cast<long long>(interval_), std::strerror(errno));
        }
    }

    bool map_and_queue_buffers() {
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (io_->ioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count == 0) {
            ZK_LOG_ERROR(vcapture, "%s: no capture buffers: %s", path_.c_str(),
                         std::strerror(errno));
            return false;
        }
        buffers_requested_ = true;
        for (uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buf{};
            buf.index = i;
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            if (io_->ioctl(fd_, VIDIOC_QUERYBUF, &buf) < 0) {
                ZK_LOG_ERROR(vcapture, "%s: buffer %u unknown: %s", path_.c_str(), i,
                             std::strerror(errno));
                return false;
            }
            void* address = io_->mmap(fd_, buf.length, buf.m.offset);
            if (!address) {
                ZK_LOG_ERROR(vcapture, "%s: buffer %u not mapped: %s", path_.c_str(), i,
                             std::strerror(errno));
                return false;
            }
            buffers_.push_back({address, buf.length});
            if (io_->ioctl(fd_, VIDIOC_QBUF, &buf) < 0) {
                ZK_LOG_ERROR(vcapture, "%s: buffer %u not queued: %s", path_.c_str(), i,
                             std::strerror(errno));
                return false;
            }
        }
        return true;
    }

    void release_buffers() {
        for (const Buffer& buffer : buffers_) io_->munmap(buffer.address, buffer.length);
        buffers_.clear();
        if (buffers_requested_) {
            v4l2_requestbuffers request{};
            request.count = 0;
            request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            request.memory = V4L2_MEMORY_MMAP;
            io_->ioctl(fd_, VIDIOC_REQBUFS, &request);
            buffers_requested_ = false;
        }
        if (stop_fd_ >= 0) ::close(stop_fd_);
        stop_fd_ = -1;
    }

    // The streaming thread.
    void run(const FrameCallback& on_frame) {
        const size_t row = static_cast<size_t>(width_) * 3;
        const size_t packed_size = row * static_cast<size_t>(height_);
        const size_t strided_size = stride_ * static_cast<size_t>(height_ - 1) + row;
        std::vector<uint8_t> packed(stride_ != row ? packed_size : 0);
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                ZK_LOG_ERROR(vcapture, "%s: poll failed: %s; capture ends", path_.c_str(),
                             std::strerror(errno));
                return;
            }
            if (fds[1].revents) return;
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            if (io_->ioctl(fd_, VIDIOC_DQBUF, &buf) < 0) {
                if (errno == EAGAIN && !(fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
                    continue;
                }
                ZK_LOG_ERROR(vcapture,
                             "%s: the camera stopped delivering frames (%s); capture ends",
                             path_.c_str(), std::strerror(errno));
                return;
            }
            if (buf.index >= buffers_.size()) {
                ZK_LOG_ERROR(vcapture, "%s: unknown buffer %u; capture ends", path_.c_str(),
                             buf.index);
                return;
            }
            const Buffer& buffer = buffers_[buf.index];
            const auto* data = static_cast<const uint8_t*>(buffer.address);
            size_t used = std::min<size_t>(buf.bytesused, buffer.length);
            if (!(buf.flags & V4L2_BUF_FLAG_ERROR)) {
                if (!packed.empty() && used >= strided_size) {
                    for (int y = 0; y < height_; ++y) {
                        std::memcpy(packed.data() + row * y, data + stride_ * y, row);
                    }
                    on_frame(packed.data(), packed_size);
                } else {
                    on_frame(data, used);  // a short frame is the receiver's to refuse
                }
            }
            if (io_->ioctl(fd_, VIDIOC_QBUF, &buf) < 0) {
                ZK_LOG_ERROR(vcapture, "%s: buffer %u not queued again (%s); capture ends",
                             path_.c_str(), buf.index, std::strerror(errno));
                return;
            }
        }
    }

    std::shared_ptr<V4l2Io> io_;
    const int fd_;
    const std::string path_;
    int64_t interval_ = kNoInterval;
    // Streaming state: written by the owner while no streaming thread runs,
    // read by the streaming thread.
    int width_ = 0;
    int height_ = 0;
    uint32_t stride_ = 0;
    std::vector<Buffer> buffers_;
    bool buffers_requested_ = false;
    int stop_fd_ = -1;
    std::unique_ptr<zindrok::pr::thread> thread_;
};

}  // namespace

V4l2CameraSystem::V4l2CameraSystem(std::shared_ptr<V4l2Io> io) : io_(std::move(io)) {}

std::vector<V4l2CameraSystem::Node> V4l2CameraSystem::capture_nodes() {
    std::vector<Node> nodes;
    for (const std::string& path : io_->device_nodes()) {
        int fd = io_->open(path);
        if (fd < 0) {
            ZK_LOG_WARN(vcapture, "cannot open %s: %s", path.c_str(), std::strerror(errno));
            continue;
        }
        v4l2_capability cap{};
        bool capture = false;
        if (io_->ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            uint32_t caps =
                (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            capture = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
        }
        io_->close(fd);
        if (!capture) continue;
        Node node;
        node.path = path;
        std::string card = fixed_text(cap.card, sizeof cap.card);
        std::string driver = fixed_text(cap.driver, sizeof cap.driver);
        if (!card.empty()) node.info.name = card;
        if (!driver.empty()) node.info.description = driver;
        nodes.push_back(std::move(node));
    }
    return nodes;
}

std::vector<DeviceInfo> V4l2CameraSystem::list() {
    std::vector<DeviceInfo> infos;
    for (Node& node : capture_nodes()) infos.push_back(std::move(node.info));
    return infos;
}

std::unique_ptr<Camera> V4l2CameraSystem::open(size_t index) {
    std::vector<Node> nodes = capture_nodes();
    if (index >= nodes.size()) {
        ZK_LOG_ERROR(vcapture, "camera %zu: no such camera (%zu found)", index, nodes.size());
        return nullptr;
    }
    int fd = io_->open(nodes[index].path);
    if (fd < 0) {
        ZK_LOG_ERROR(vcapture, "cannot open %s: %s", nodes[index].path.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    return std::make_unique<V4l2Camera>(io_, fd, nodes[index].path);
}

}  // namespace vemba::camera
