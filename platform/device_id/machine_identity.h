// What the machine says about itself, for a device id that stays the same
// across runs: the machine id, the root file system's id and the processor's
// vendor words. Each reader answers nothing when its source cannot be read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vemba::device_id {

// The systemd/D-Bus machine id: /etc/machine-id, else
// /var/lib/dbus/machine-id. Only 32 lower-case hexadecimal digits count
// (a trailing line feed is allowed); anything else is unreadable.
std::optional<std::string> read_machine_id();
// The same rule for one file; the readers above go through it.
std::optional<std::string> read_machine_id_file(const std::string& path);

// The low 32 bits of statvfs("/")'s f_fsid: the system volume's serial.
std::optional<uint32_t> root_volume_serial();

// CPUID leaf 0: EAX, EBX, ECX, EDX (all zero where CPUID is missing).
std::array<uint32_t, 4> cpuid_leaf0();

// The hardware text the id is hashed from: "%08x%s%08x%08x%08x%08x" of the
// volume serial, the board serial (here the machine id), EAX ^ 0x5B3D9172,
// EBX, ECX and EDX.
std::string hardware_text(uint32_t volume_serial, const std::string& board_serial,
                          const std::array<uint32_t, 4>& cpuid);

// "PC_Linux_" + kernel major × 100 + minor (601 for 6.1); "PC_Linux_0" when
// the release cannot be read.
std::string kernel_type_text();
// The number part for one release text such as "6.1.0-13-amd64".
int kernel_version_number(const std::string& release);

}  // namespace vemba::device_id
