// camera_stream SECONDS: runs the first camera make_camera_system() gives
// (VEMBA_SYNTHETIC_CAMERA selects the synthetic one) at its current format
// for SECONDS and writes its frames, packed B, G, R, to standard output; the
// size goes to standard error as "WxH". A live source of the test picture
// for checking the bench's instruments without the program.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/camera/system/camera_system.h"

int main(int argc, char** argv) {
    const int seconds = argc == 2 ? std::atoi(argv[1]) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: camera_stream SECONDS\n");
        return 2;
    }
    std::unique_ptr<vemba::camera::CameraSystem> system = vemba::camera::make_camera_system();
    std::unique_ptr<vemba::camera::Camera> camera = system->open(0);
    vemba::camera::Format format;
    if (!camera || !camera->current_format(&format)) {
        std::fprintf(stderr, "camera_stream: no camera\n");
        return 1;
    }
    std::fprintf(stderr, "%dx%d\n", format.width, format.height);
    bool broken = false;
    if (!camera->start([&broken](const uint8_t* data, size_t length) {
            while (length > 0 && !broken) {
                const ssize_t n = ::write(STDOUT_FILENO, data, length);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    broken = true;
                    break;
                }
                data += n;
                length -= static_cast<size_t>(n);
            }
        })) {
        std::fprintf(stderr, "camera_stream: the camera does not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    camera->stop();
    return broken ? 1 : 0;
}
