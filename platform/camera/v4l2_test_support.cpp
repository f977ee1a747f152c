#include "platform/camera/v4l2_test_support.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vemba::camera {

namespace {

constexpr uint32_t kMjpeg = V4L2_PIX_FMT_MJPEG;
constexpr uint32_t kYuyv = V4L2_PIX_FMT_YUYV;
constexpr int64_t kOffsetStep = 0x100000;

struct FormatEntry {
    uint32_t fourcc;
    uint32_t flags;
    const char* description;
};

// ENUM_FMT through libv4l2: the camera's two formats, then the converted ones.
const FormatEntry kFormats[] = {
    {kMjpeg, V4L2_FMT_FLAG_COMPRESSED, "Motion-JPEG"},
    {kYuyv, 0, "YUYV 4:2:2"},
    {V4L2_PIX_FMT_RGB24, V4L2_FMT_FLAG_EMULATED, "RGB3"},
    {V4L2_PIX_FMT_BGR24, V4L2_FMT_FLAG_EMULATED, "BGR3"},
    {V4L2_PIX_FMT_YUV420, V4L2_FMT_FLAG_EMULATED, "YU12"},
    {V4L2_PIX_FMT_YVU420, V4L2_FMT_FLAG_EMULATED, "YV12"},
};

bool emulated(uint32_t fourcc) {
    for (const FormatEntry& f : kFormats) {
        if (f.fourcc == fourcc) return f.flags & V4L2_FMT_FLAG_EMULATED;
    }
    return false;
}

bool known(uint32_t fourcc) {
    return std::any_of(std::begin(kFormats), std::end(kFormats),
                       [&](const FormatEntry& f) { return f.fourcc == fourcc; });
}

const char* request_name(unsigned long request) {
    switch (request) {
        case VIDIOC_QUERYCAP:
            return "QUERYCAP";
        case VIDIOC_ENUM_FMT:
            return "ENUM_FMT";
        case VIDIOC_ENUM_FRAMESIZES:
            return "ENUM_FRAMESIZES";
        case VIDIOC_ENUM_FRAMEINTERVALS:
            return "ENUM_FRAMEINTERVALS";
        case VIDIOC_G_FMT:
            return "G_FMT";
        case VIDIOC_TRY_FMT:
            return "TRY_FMT";
        case VIDIOC_S_FMT:
            return "S_FMT";
        case VIDIOC_G_PARM:
            return "G_PARM";
        case VIDIOC_S_PARM:
            return "S_PARM";
        case VIDIOC_REQBUFS:
            return "REQBUFS";
        case VIDIOC_QUERYBUF:
            return "QUERYBUF";
        case VIDIOC_QBUF:
            return "QBUF";
        case VIDIOC_DQBUF:
            return "DQBUF";
        case VIDIOC_STREAMON:
            return "STREAMON";
        case VIDIOC_STREAMOFF:
            return "STREAMOFF";
        default:
            return "OTHER";
    }
}

int fail(int code) {
    errno = code;
    return -1;
}

}  // namespace

FakeV4l2Io::FakeV4l2Io() {
    // Frame sizes in the camera's order: MJPEG all at 30 frames a second; YUYV
    // 1280x720 at 10 only.
    const std::pair<uint32_t, uint32_t> mjpeg_sizes[] = {{1280, 720}, {320, 180}, {320, 240},
                                                         {424, 240},  {640, 360}, {640, 480}};
    const std::pair<uint32_t, uint32_t> yuyv_sizes[] = {{640, 480}, {320, 180}, {320, 240},
                                                        {424, 240}, {640, 360}, {1280, 720}};
    for (auto [w, h] : mjpeg_sizes) sizes_.push_back({kMjpeg, w, h, 30});
    for (auto [w, h] : yuyv_sizes) sizes_.push_back({kYuyv, w, h, w == 1280 ? 10u : 30u});
    format_.width = 640;
    format_.height = 480;
    format_.pixelformat = kYuyv;
    format_.field = V4L2_FIELD_NONE;
    format_.bytesperline = 640 * 2;
    format_.sizeimage = 640 * 480 * 2;
}

FakeV4l2Io::~FakeV4l2Io() {
    for (auto& [fd, node] : open_) ::close(fd);
}

std::vector<std::string> FakeV4l2Io::device_nodes() { return {"/dev/video0", "/dev/video1"}; }

int FakeV4l2Io::open(const std::string& path) {
    if (path != "/dev/video0" && path != "/dev/video1") return fail(ENOENT);
    int fd = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(m_);
    open_[fd] = path;
    return fd;
}

void FakeV4l2Io::close(int fd) {
    std::lock_guard<std::mutex> lock(m_);
    if (open_.erase(fd)) ::close(fd);
}

bool FakeV4l2Io::offers(uint32_t fourcc, uint32_t width, uint32_t height) const {
    return std::any_of(sizes_.begin(), sizes_.end(), [&](const FrameSize& s) {
        return (s.fourcc == fourcc || emulated(fourcc)) && s.width == width && s.height == height;
    });
}

// What the driver makes of a format request: an unknown code becomes YUYV, a
// size it does not offer becomes the nearest it offers.
void FakeV4l2Io::answer_format(v4l2_format* fmt) const {
    v4l2_pix_format& pix = fmt->fmt.pix;
    if (!known(pix.pixelformat)) pix.pixelformat = kYuyv;
    if (!offers(pix.pixelformat, pix.width, pix.height)) {
        uint32_t best = 0;
        int64_t best_distance = INT64_MAX;
        for (uint32_t i = 0; i < sizes_.size(); ++i) {
            int64_t d = std::llabs(int64_t(sizes_[i].width) - pix.width) +
                        std::llabs(int64_t(sizes_[i].height) - pix.height);
            if (d < best_distance) {
                best_distance = d;
                best = i;
            }
        }
        pix.width = sizes_[best].width;
        pix.height = sizes_[best].height;
    }
    pix.field = V4L2_FIELD_NONE;
    uint32_t bpp =
        pix.pixelformat == V4L2_PIX_FMT_BGR24 || pix.pixelformat == V4L2_PIX_FMT_RGB24 ? 3 : 2;
    pix.bytesperline = pix.pixelformat == kMjpeg ? 0 : pix.width * bpp;
    pix.sizeimage = pix.width * pix.height * bpp;
}

int FakeV4l2Io::ioctl(int fd, unsigned long request, void* arg) {
    std::lock_guard<std::mutex> lock(m_);
    if (!open_.count(fd)) return fail(EBADF);
    calls_.push_back(request_name(request));
    return handle(fd, request, arg);
}

int FakeV4l2Io::handle(int fd, unsigned long request, void* arg) {
    const bool metadata = open_[fd] == "/dev/video1";
    if (gone_ && request != VIDIOC_STREAMOFF && request != VIDIOC_REQBUFS) return fail(ENODEV);
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            *cap = {};
            std::strcpy(reinterpret_cast<char*>(cap->driver), kDriver);
            std::strcpy(reinterpret_cast<char*>(cap->card), kCard);
            std::strcpy(reinterpret_cast<char*>(cap->bus_info), "usb-0000:00:14.0-8");
            cap->version = 0x060100;
            cap->capabilities = 0x84a00001;  // capture, metadata, streaming, device caps
            cap->device_caps = metadata ? 0x04a00000 : 0x04200001;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* desc = static_cast<v4l2_fmtdesc*>(arg);
            if (metadata || desc->index >= std::size(kFormats)) return fail(EINVAL);
            const FormatEntry& f = kFormats[desc->index];
            desc->pixelformat = f.fourcc;
            desc->flags = f.flags;
            std::strcpy(reinterpret_cast<char*>(desc->description), f.description);
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* size = static_cast<v4l2_frmsizeenum*>(arg);
            uint32_t code = emulated(size->pixel_format) ? kYuyv : size->pixel_format;
            uint32_t n = 0;
            for (const FrameSize& s : sizes_) {
                if (s.fourcc != code) continue;
                if (n++ == size->index) {
                    size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                    size->discrete = {s.width, s.height};
                    return 0;
                }
            }
            return fail(EINVAL);
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* ival = static_cast<v4l2_frmivalenum*>(arg);
            uint32_t code = emulated(ival->pixel_format) ? kYuyv : ival->pixel_format;
            for (const FrameSize& s : sizes_) {
                if (s.fourcc == code && s.width == ival->width && s.height == ival->height &&
                    ival->index == 0) {
                    ival->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                    ival->discrete = {1, s.fps};
                    return 0;
                }
            }
            return fail(EINVAL);
        }
        case VIDIOC_G_FMT:
            static_cast<v4l2_format*>(arg)->fmt.pix = format_;
            return 0;
        case VIDIOC_TRY_FMT:
            answer_format(static_cast<v4l2_format*>(arg));
            return 0;
        case VIDIOC_S_FMT:
            if (streaming_ || !buffers_.empty()) return fail(EBUSY);
            answer_format(static_cast<v4l2_format*>(arg));
            format_ = static_cast<v4l2_format*>(arg)->fmt.pix;
            return 0;
        case VIDIOC_G_PARM: {
            auto* parm = static_cast<v4l2_streamparm*>(arg);
            parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            parm->parm.capture.timeperframe = time_per_frame_;
            return 0;
        }
        case VIDIOC_S_PARM: {
            auto* parm = static_cast<v4l2_streamparm*>(arg);
            time_per_frame_ = parm->parm.capture.timeperframe;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* req = static_cast<v4l2_requestbuffers*>(arg);
            if (streaming_) return fail(EBUSY);
            buffers_.clear();
            used_.clear();
            queued_.clear();
            filled_.clear();
            req->count = std::min(req->count, 4u);
            for (uint32_t i = 0; i < req->count; ++i) buffers_.emplace_back(format_.sizeimage);
            used_.assign(req->count, 0);
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* buf = static_cast<v4l2_buffer*>(arg);
            if (buf->index >= buffers_.size()) return fail(EINVAL);
            buf->length = static_cast<uint32_t>(buffers_[buf->index].size());
            buf->m.offset = static_cast<uint32_t>(buf->index * kOffsetStep);
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* buf = static_cast<v4l2_buffer*>(arg);
            if (buf->index >= buffers_.size()) return fail(EINVAL);
            queued_.push_back(buf->index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* buf = static_cast<v4l2_buffer*>(arg);
            if (filled_.empty()) return fail(EAGAIN);
            uint64_t count;
            if (::read(fd, &count, sizeof count) != sizeof count) return fail(EAGAIN);
            buf->index = filled_.front();
            filled_.pop_front();
            buf->bytesused = used_[buf->index];
            buf->flags = V4L2_BUF_FLAG_DONE;
            return 0;
        }
        case VIDIOC_STREAMON:
            streaming_ = true;
            stream_fd_ = fd;
            return 0;
        case VIDIOC_STREAMOFF:
            streaming_ = false;
            queued_.clear();
            filled_.clear();
            return 0;
        default:
            return fail(ENOTTY);
    }
}

void* FakeV4l2Io::mmap(int fd, size_t length, int64_t offset) {
    std::lock_guard<std::mutex> lock(m_);
    size_t index = static_cast<size_t>(offset / kOffsetStep);
    if (!open_.count(fd) || index >= buffers_.size() || length != buffers_[index].size()) {
        errno = EINVAL;
        return nullptr;
    }
    return buffers_[index].data();
}

void FakeV4l2Io::munmap(void*, size_t) {}

bool FakeV4l2Io::deliver(const std::vector<uint8_t>& frame) {
    std::lock_guard<std::mutex> lock(m_);
    if (!streaming_ || queued_.empty()) return false;
    uint32_t index = queued_.front();
    queued_.pop_front();
    size_t n = std::min(frame.size(), buffers_[index].size());
    std::memcpy(buffers_[index].data(), frame.data(), n);
    used_[index] = static_cast<uint32_t>(n);
    filled_.push_back(index);
    uint64_t one = 1;
    return ::write(stream_fd_, &one, sizeof one) == sizeof one;
}

void FakeV4l2Io::unplug() {
    std::lock_guard<std::mutex> lock(m_);
    gone_ = true;
    uint64_t one = 1;
    if (stream_fd_ >= 0 && ::write(stream_fd_, &one, sizeof one) != sizeof one) return;
}

std::vector<std::string> FakeV4l2Io::calls() {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
}

void FakeV4l2Io::clear_calls() {
    std::lock_guard<std::mutex> lock(m_);
    calls_.clear();
}

v4l2_pix_format FakeV4l2Io::format() {
    std::lock_guard<std::mutex> lock(m_);
    return format_;
}

v4l2_fract FakeV4l2Io::time_per_frame() {
    std::lock_guard<std::mutex> lock(m_);
    return time_per_frame_;
}

int FakeV4l2Io::open_descriptors() {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<int>(open_.size());
}

}  // namespace vemba::camera
