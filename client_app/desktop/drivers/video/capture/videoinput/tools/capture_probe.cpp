// capture_probe: the capture library by hand.
//   capture_probe --list          lists the cameras as the camera driver does
//   capture_probe --raw N OUT     writes N frames of camera 0 (asked for at
//                                 640x480) to OUT as a callback object gets
//                                 them: R, G, B bytes, bottom row first
// VEMBA_SYNTHETIC_CAMERA=FILE:WxH selects the synthetic camera.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client_app/desktop/drivers/video/capture/videoinput/video_input.h"
#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_base/sys/clock.h"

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
    std::fprintf(stderr, "usage: capture_probe --list | --raw N OUT\n");
    return 2;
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
    } else {
        result = usage();
    }
    zindrok::log::uninit();
    zindrok::pr::shutdown();
    return result;
}
