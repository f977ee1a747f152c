// The desktop's device-information driver (type 14): what kind of device
// this is and the stable id the service knows it by. The id is the SHA-1 of
// a hardware text (root volume id, machine id, CPU vendor words); a machine
// whose id sources cannot be read keeps an id stored in
// $XDG_CONFIG_HOME/Vemba/devid, made from a random UUID on first use.
#pragma once

#include <QUuid>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client_core/common/config/config.h"
#include "client_core/common/driver/dev_info.h"

namespace zindrok::vemba_pc {

// Where the id comes from; the system's sources by default, others in tests.
struct DeviceIdSources {
    std::function<std::optional<std::string>()> board_serial;
    std::function<std::optional<uint32_t>()> volume_serial;
    std::function<std::array<uint32_t, 4>()> cpuid;
    // Empty when no UUID could be made.
    std::function<std::optional<QUuid>()> new_uuid;
    // The file that keeps the id of a machine without readable sources.
    std::string id_file;

    static DeviceIdSources system();
};

// The seed texts of a new stored id.
std::string uuidSeed(const QUuid& uuid);
// 20 lower-case letters from `draw`, a dash at every third place.
std::string letterSeed(const std::function<int()>& draw);

// Reads the machine id as the board serial; logs that it was read (never
// the id itself).
bool GetBaseBoardSerial(std::string& out);

class DevInfoWin32 : public init::DevInfo {
  public:
    explicit DevInfoWin32(std::shared_ptr<config::Config> config);
    DevInfoWin32(std::shared_ptr<config::Config> config, const DeviceIdSources& sources);
    ~DevInfoWin32() override;

    std::string get_device_id() const override;
    int32_t get_platform_kind() const override { return kPc; }
    int32_t get_device_class() const override { return 3; }  // the PC class
    std::string get_type_name() const override { return "PC"; }
    std::string get_full_type() const override { return deviceType_; }
    int32_t get_capabilities() const override { return 0x20; }

  private:
    std::string storedOrNewId(const DeviceIdSources& sources);

    std::shared_ptr<config::Config> config_;
    std::string deviceType_;
    std::string deviceId_;
};

}  // namespace zindrok::vemba_pc
