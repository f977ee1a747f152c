#include "client_app/desktop/drivers/devinfo/dev_info_desktop.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <random>

#include "client_base/log/vemba_log.h"
#include "client_core/common/storage/local_app_data_file.h"
#include "client_core/common/util/uuid.h"
#include "platform/desktop/data_folder.h"
#include "platform/device_id/machine_identity.h"

namespace zindrok::vemba_pc {

namespace {

constexpr const char* kUnsetDeviceId = "PC_PC";

bool pathExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

DeviceIdSources DeviceIdSources::system() {
    DeviceIdSources sources;
    sources.board_serial = []() -> std::optional<std::string> {
        std::string serial;
        if (!GetBaseBoardSerial(serial)) return std::nullopt;
        return serial;
    };
    sources.volume_serial = [] { return vemba::device_id::root_volume_serial(); };
    sources.cpuid = [] { return vemba::device_id::cpuid_leaf0(); };
    sources.new_uuid = []() -> std::optional<QUuid> { return QUuid::createUuid(); };
    sources.id_file = vemba::desktop::config_home() + "/Vemba/devid";
    return sources;
}

bool GetBaseBoardSerial(std::string& out) {
    std::optional<std::string> id = vemba::device_id::read_machine_id();
    if (!id) {
        ZK_LOG_ERROR(
            win_ui,
            "zindrok::vemba_pc::GetBaseBoardSerialGet the value of the SerialNumber failed.");
        return false;
    }
    ZK_LOG_INFO(win_ui,
                "zindrok::vemba_pc::GetBaseBoardSerial Serial Number : (the machine id, "
                "read)");
    out = std::move(*id);
    return true;
}

std::string uuidSeed(const QUuid& uuid) {
    char text[128];
    std::snprintf(text, sizeof text, "%x%x%x%x%x%x%x%x%x%x%x", uuid.data1, uuid.data2, uuid.data3,
                  uuid.data4[0], uuid.data4[1], uuid.data4[2], uuid.data4[3], uuid.data4[4],
                  uuid.data4[5], uuid.data4[6], uuid.data4[7]);
    return text;
}

std::string letterSeed(const std::function<int()>& draw) {
    std::string seed(20, '-');
    for (size_t i = 0; i < seed.size(); ++i) {
        if ((i + 1) % 3 != 0) seed[i] = static_cast<char>('a' + draw() % 26);
    }
    return seed;
}

DevInfoWin32::DevInfoWin32(std::shared_ptr<config::Config> config)
    : DevInfoWin32(std::move(config), DeviceIdSources::system()) {}

DevInfoWin32::DevInfoWin32(std::shared_ptr<config::Config> config, const DeviceIdSources& sources)
    : config_(std::move(config)) {
    const std::string configured =
        config_ ? config_->getString("device.id", kUnsetDeviceId) : kUnsetDeviceId;
    const std::array<uint32_t, 4> cpuid = sources.cpuid();
    std::string hardware;
    if (std::optional<std::string> board = sources.board_serial()) {
        if (std::optional<uint32_t> volume = sources.volume_serial()) {
            hardware = vemba::device_id::hardware_text(*volume, *board, cpuid);
        }
    }
    if (!hardware.empty() || configured != kUnsetDeviceId) {
        deviceId_ = "3" + uuid::sha1_hex(hardware);
    } else {
        deviceId_ = storedOrNewId(sources);
    }
    const std::string defaultType = vemba::device_id::kernel_type_text();
    deviceType_ = config_ ? config_->getString("device.type", defaultType) : defaultType;
}

DevInfoWin32::~DevInfoWin32() = default;

std::string DevInfoWin32::storedOrNewId(const DeviceIdSources& sources) {
    local_storage::local_app_data_file file(sources.id_file, false);
    std::string stored;
    if (file.load(stored)) {
        stored.pop_back();  // the NUL load appends
        // An empty value is no id: a new one replaces it.
        if (!stored.empty()) return stored;
    } else if (pathExists(sources.id_file)) {
        // There but unreadable: moved aside so the new id does not destroy it.
        file.keep_aside();
    }

    std::string seed;
    std::string id;
    if (std::optional<QUuid> made = sources.new_uuid ? sources.new_uuid() : std::nullopt) {
        seed = uuidSeed(*made);
        id = "2" + uuid::sha1_hex(seed);
    } else {
        ZK_LOG_ERROR(win_ui, "CoCreateGuid failed");
        std::minstd_rand draw(static_cast<unsigned>(std::time(nullptr)));
        seed = letterSeed([&] { return static_cast<int>(draw() & 0x7FFF); });
        id = "1" + uuid::sha1_hex(seed);
    }
    ZK_LOG_WARN(win_ui, "[machine id]generate and use a random MAC:%s", seed.c_str());

    const std::string folder = sources.id_file.substr(0, sources.id_file.rfind('/'));
    if (!folder.empty()) vemba::desktop::make_folders(folder);
    // A failed write is logged by the file; this run uses the new id anyway.
    file.save(id);
    return id;
}

std::string DevInfoWin32::get_device_id() const {
    ZK_LOG_WARN(win_ui, "[DevInfoWin32]device_id=%s", deviceId_.c_str());
    return deviceId_;
}

}  // namespace zindrok::vemba_pc
