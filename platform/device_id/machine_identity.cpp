#include "platform/device_id/machine_identity.h"

#include <cpuid.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <cstdio>
#include <fstream>

namespace vemba::device_id {

std::optional<std::string> read_machine_id_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    // One more than the id and its line feed: a longer file is not an id.
    char buffer[35] = {};
    in.read(buffer, sizeof buffer);
    std::string text(buffer, static_cast<size_t>(in.gcount()));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.size() != 32) return std::nullopt;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex) return std::nullopt;
    }
    return text;
}

std::optional<std::string> read_machine_id() {
    if (auto id = read_machine_id_file("/etc/machine-id")) return id;
    return read_machine_id_file("/var/lib/dbus/machine-id");
}

std::optional<uint32_t> root_volume_serial() {
    struct statvfs info {};
    if (statvfs("/", &info) != 0) return std::nullopt;
    return static_cast<uint32_t>(info.f_fsid & 0xFFFFFFFFu);
}

std::array<uint32_t, 4> cpuid_leaf0() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return {0, 0, 0, 0};
    return {eax, ebx, ecx, edx};
}

std::string hardware_text(uint32_t volume_serial, const std::string& board_serial,
                          const std::array<uint32_t, 4>& cpuid) {
    const int size =
        std::snprintf(nullptr, 0, "%08x%s%08x%08x%08x%08x", volume_serial, board_serial.c_str(),
                      cpuid[0] ^ 0x5B3D9172u, cpuid[1], cpuid[2], cpuid[3]);
    std::string text(static_cast<size_t>(size), '\0');
    std::snprintf(text.data(), text.size() + 1, "%08x%s%08x%08x%08x%08x", volume_serial,
                  board_serial.c_str(), cpuid[0] ^ 0x5B3D9172u, cpuid[1], cpuid[2], cpuid[3]);
    return text;
}

int kernel_version_number(const std::string& release) {
    int major = 0, minor = 0;
    if (std::sscanf(release.c_str(), "%d.%d", &major, &minor) < 1) return 0;
    if (major < 0 || minor < 0 || major > 9999 || minor > 99) return 0;
    return major * 100 + minor;
}

std::string kernel_type_text() {
    struct utsname names {};
    const int number = uname(&names) == 0 ? kernel_version_number(names.release) : 0;
    return "PC_Linux_" + std::to_string(number);
}

}  // namespace vemba::device_id
