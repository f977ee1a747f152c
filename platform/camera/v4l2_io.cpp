#include "platform/camera/v4l2_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vemba::camera {

namespace {

class LibV4l2Io : public V4l2Io {
  public:
    std::vector<std::string> device_nodes() override {
        std::vector<std::string> entries;
        if (DIR* dir = ::opendir("/dev")) {
            while (const dirent* entry = ::readdir(dir)) entries.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        return video_nodes_in_order("/dev", entries);
    }

    int open(const std::string& path) override {
        return v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }

    void close(int fd) override { v4l2_close(fd); }

    int ioctl(int fd, unsigned long request, void* arg) override {
        int result;
        do {
            result = v4l2_ioctl(fd, request, arg);
        } while (result < 0 && errno == EINTR);
        return result;
    }

    void* mmap(int fd, size_t length, int64_t offset) override {
        void* address = v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        return address == MAP_FAILED ? nullptr : address;
    }

    void munmap(void* address, size_t length) override { v4l2_munmap(address, length); }
};

}  // namespace

std::shared_ptr<V4l2Io> make_libv4l2_io() { return std::make_shared<LibV4l2Io>(); }

std::vector<std::string> video_nodes_in_order(const std::string& dir,
                                              const std::vector<std::string>& entries) {
    std::vector<std::pair<long, std::string>> numbered;
    for (const std::string& name : entries) {
        if (name.size() <= 5 || name.size() > 10 || name.compare(0, 5, "video") != 0) continue;
        if (!std::all_of(name.begin() + 5, name.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        numbered.emplace_back(std::stol(name.substr(5)), dir + "/" + name);
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> paths;
    for (auto& entry : numbered) paths.push_back(std::move(entry.second));
    return paths;
}

}  // namespace vemba::camera
