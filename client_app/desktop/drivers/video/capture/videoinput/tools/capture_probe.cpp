// capture_probe: the capture library by hand.
//   capture_probe --list          lists the cameras as the camera driver does
//   capture_probe --raw N OUT     writes N frames of camera 0 (asked for at
//                                 640x480) to OUT as a callback object gets
//                                 them: R, G, B bytes, bottom row first
//   capture_probe --size WxH --rotation D --frames N OUT.yuv
//                                 drives the camera driver as the video
//                                 pipeline does (largest encode size WxH,
//                                 rotation D), writes N I420 frames of the
//                                 encode size from its frame ring to OUT and
//                                 prints that size as "WxH"
// VEMBA_SYNTHETIC_CAMERA=FILE:WxH selects the synthetic camera.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "client_app/desktop/drivers/data_folder/desktop_data_folder.h"
#include "client_app/desktop/drivers/video/capture/videoinput/video_input.h"
#include "client_app/desktop/drivers/video/capture/win_capturer.h"
#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/media/mformat/frame_receiver.h"

namespace {

constexpr int64_t kFrameWaitMs = 10000;

using zindrok::video::videoInput;

// Writes every frame it is handed until it has `wanted` of them.
class FileWriterCallback : public zindrok::video::CapturerCB {
  public:
    FileWriterCallback(FILE* out, size_t frameBytes, int wanted)
        : out_(out), frame_(frameBytes), wanted_(wanted) {}

    bool needSwapRB() override { return true; }
    bool needFlip() override { return false; }
    bool shouldRunCallBack() override {
        std::lock_guard<std::mutex> lock(m_);
        return written_ < wanted_ && !failed_;
    }
    unsigned char* frameBuffer() override { return frame_.data(); }
    bool threadStarted() override { return true; }
    bool frameReady() override {
        bool ok = std::fwrite(frame_.data(), 1, frame_.size(), out_) == frame_.size();
        std::lock_guard<std::mutex> lock(m_);
        if (ok) {
            ++written_;
        } else {
            failed_ = true;
        }
        cv_.notify_all();
        return ok;
    }

    // True when all frames were written before the deadline.
    bool wait() {
        std::unique_lock<std::mutex> lock(m_);
        zindrok::pr::wait_until(lock, cv_, zindrok::pr::deadline_after(kFrameWaitMs),
                                [this] { return written_ >= wanted_ || failed_; });
        return written_ >= wanted_ && !failed_;
    }
    int written() {
        std::lock_guard<std::mutex> lock(m_);
        return written_;
    }

  private:
    FILE* out_;
    std::vector<unsigned char> frame_;
    const int wanted_;
    std::mutex m_;
    std::condition_variable cv_;
    int written_ = 0;      // guarded by m_
    bool failed_ = false;  // guarded by m_
};

int usage() {
    std::fprintf(stderr,
                 "usage: capture_probe --list | --raw N OUT |"
                 " --size WxH --rotation D --frames N OUT.yuv\n");
    return 2;
}

// The encoder's side of the frame ring: a few buffers that the camera's
// streaming thread fills without waiting (a full ring drops the frame) and
// the main thread takes in the order they were released.
class FileRing : public zindrok::video::FrameReceiver {
  public:
    // Before the camera starts, as the pipeline sizes its ring after the
    // driver's frame info.
    void initialise(size_t buffers, size_t bytes) {
        std::lock_guard<std::mutex> lock(m_);
        storage_.assign(buffers, std::vector<uint8_t>(bytes));
        busy_.assign(buffers, false);
    }

    int lockBufferForWrite(int, uint8_t* index, int64_t*) override {
        std::lock_guard<std::mutex> lock(m_);
        if (writing_ >= 0) return 3;
        for (size_t i = 0; i < busy_.size(); ++i) {
            if (!busy_[i]) {
                busy_[i] = true;
                writing_ = static_cast<int>(i);
                *index = static_cast<uint8_t>(i);
                return 0;
            }
        }
        ++dropped_;
        return 3;
    }
    int getBufferInfo(uint8_t index, void** data) override {
        std::lock_guard<std::mutex> lock(m_);
        if (index >= storage_.size()) return 1;
        *data = storage_[index].data();
        return 0;
    }
    int setBufferTimestamp(uint8_t index, int64_t) override {
        std::lock_guard<std::mutex> lock(m_);
        return index < storage_.size() ? 0 : 1;
    }
    int releaseWriteBuffer(uint8_t index) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (writing_ != index) return 1;
            writing_ = -1;
            filled_.push_back(index);
        }
        cv_.notify_all();
        return 0;
    }

    // Writes the next released frame to `out` and frees its buffer; false
    // when none came in time or the write failed.
    bool writeNext(FILE* out) {
        int index;
        {
            std::unique_lock<std::mutex> lock(m_);
            if (!zindrok::pr::wait_until(lock, cv_, zindrok::pr::deadline_after(kFrameWaitMs),
                                         [this] { return !filled_.empty(); }))
                return false;
            index = filled_.front();
            filled_.pop_front();
        }
        // The streaming thread leaves a released buffer alone until it is
        // marked free below.
        const std::vector<uint8_t>& frame = storage_[index];
        const bool ok = std::fwrite(frame.data(), 1, frame.size(), out) == frame.size();
        std::lock_guard<std::mutex> lock(m_);
        busy_[index] = false;
        return ok;
    }
    int dropped() {
        std::lock_guard<std::mutex> lock(m_);
        return dropped_;
    }

  private:
    std::mutex m_;
    std::vector<std::vector<uint8_t>> storage_;  // sized under m_, then fixed
    std::condition_variable cv_;
    std::vector<bool> busy_;  // guarded by m_
    int writing_ = -1;        // guarded by m_
    std::deque<int> filled_;  // guarded by m_
    int dropped_ = 0;         // guarded by m_
};

// The camera driver as the video pipeline drives it: init with the ring and
// the largest size, the frame info, the frame interval, start; then the
// frames; stop and uninit.
int driverFrames(unsigned width, unsigned height, int rotation, int wanted, const char* path) {
    using namespace zindrok::video;
    constexpr uint32_t kI420 = 0x30323449;  // "I420"
    constexpr unsigned kFrameIntervalMs = 66;
    FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::fprintf(stderr, "capture_probe: cannot write %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    zindrok::vemba_pc::DesktopDataFolder dataFolder;
    zindrok::driver::registerDriver(&dataFolder);
    int result = 1;
    {
        FileRing ring;  // outlives the driver that writes into it
        WinCapturer capturer(true);
        capturer.setRotation(rotation);
        CapturerParams params{&ring, kI420, 0, width, height};
        if (!capturer.init(params)) {
            std::fprintf(stderr, "capture_probe: the camera driver's init failed\n");
        } else {
            FrameInfo info;
            capturer.getFrameInfo(&info);
            ring.initialise(4, static_cast<size_t>(info.width) * info.height * 3 / 2);
            capturer.setFrameInterval(kFrameIntervalMs);
            if (!capturer.start()) {
                std::fprintf(stderr, "capture_probe: the camera driver's start failed\n");
            } else {
                int written = 0;
                while (written < wanted && ring.writeNext(out)) ++written;
                capturer.stop();
                std::printf("%ux%u\n", info.width, info.height);
                std::fprintf(stderr, "capture_probe: %d frames of %ux%u I420 in %s (%d dropped)\n",
                             written, info.width, info.height, path, ring.dropped());
                result = written == wanted ? 0 : 1;
            }
            capturer.uninit();
        }
    }
    zindrok::driver::unregisterDriver(&dataFolder);
    if (std::fclose(out) != 0) result = 1;
    return result;
}

bool parseSize(const char* text, unsigned* width, unsigned* height) {
    char tail = 0;
    return std::sscanf(text, "%ux%u%c", width, height, &tail) == 2 && *width > 0 && *height > 0;
}

int rawFrames(int wanted, const char* path) {
    FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::fprintf(stderr, "capture_probe: cannot write %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    int result = 1;
    {
        videoInput::setVerbose(false);
        videoInput capture;
        if (capture.listDevices(true) <= 0) {
            std::fprintf(stderr, "capture_probe: no camera\n");
        } else {
            // The callback needs the frame size, which only a setup tells:
            // set the device up, read its size, then run it again with the callback.
            if (!capture.setupDevice(0, 640, 480, 0)) {
                std::fprintf(stderr, "capture_probe: camera 0 could not be set up\n");
            } else {
                int width = capture.getWidth(0);
                int height = capture.getHeight(0);
                capture.stopDevice(0);
                FileWriterCallback writer(out, static_cast<size_t>(width) * height * 3, wanted);
                capture.setCapturerCallback(&writer);
                if (capture.setupDevice(0, width, height, 0)) {
                    bool all = writer.wait();
                    capture.stopDevice(0);
                    std::fprintf(stderr, "capture_probe: %d frames of %dx%d RGB24 in %s\n",
                                 writer.written(), width, height, path);
                    result = all ? 0 : 1;
                } else {
                    std::fprintf(stderr, "capture_probe: camera 0 could not be set up again\n");
                }
            }
        }
    }
    if (std::fclose(out) != 0) result = 1;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    zindrok::pr::initialize();
    zindrok::log::initialize([](const std::string& key) {
        return key == "log.config" ? std::string("writer=stderr") : std::string();
    });
    int result;
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        videoInput::setVerbose(false);
        videoInput capture;
        capture.listDevices(false);
        result = 0;
    } else if (argc == 4 && std::strcmp(argv[1], "--raw") == 0) {
        int wanted = std::atoi(argv[2]);
        result = wanted > 0 ? rawFrames(wanted, argv[3]) : usage();
    } else if (argc == 8 && std::strcmp(argv[1], "--size") == 0 &&
               std::strcmp(argv[3], "--rotation") == 0 && std::strcmp(argv[5], "--frames") == 0) {
        unsigned width = 0, height = 0;
        const int wanted = std::atoi(argv[6]);
        result = parseSize(argv[2], &width, &height) && wanted > 0
                     ? driverFrames(width, height, std::atoi(argv[4]), wanted, argv[7])
                     : usage();
    } else {
        result = usage();
    }
    zindrok::log::uninit();
    zindrok::pr::shutdown();
    return result;
}
