#include "client_core/common/util/uuid.h"

#include <openssl/evp.h>

#include <cinttypes>
#include <cstdio>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/random.h"
#include "client_base/pr/thread.h"
#include "client_base/sys/time_val.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"

namespace zindrok::uuid {

std::string sha1_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1 ||
        length < 16) {
        ZK_LOG_ERROR(jingle, "sha1_hex: SHA-1 failed");
        return {};
    }
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

std::string UUIDGenerator::generate_unique_string() {
    std::string device_id;
    if (auto* dev = static_cast<init::DevInfo*>(driver::getDriver(driver::kDevInfo)))
        device_id = dev->get_device_id();
    pr::time_val now;
    now.now();
    uint64_t ms = static_cast<uint64_t>(now.to_msec());
    uint32_t thread_id = pr::thread::current_os_id();
    uint32_t random = pr::os_random32();

    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%" PRIu64 "%u%u", ms, thread_id, random);
    ZK_LOG_INFO(jingle, "UUIDGenerator:%s: uuid key {\"%s\" \"%" PRIu64 "\" \"%u\" \"%u\"}.",
                "zindrok::uuid::UUIDGenerator::generate_unique_string", device_id.c_str(), ms,
                thread_id, random);
    return device_id + numbers;
}

std::string UUIDGenerator::generate_uuid() { return sha1_hex(generate_unique_string()); }

}  // namespace zindrok::uuid
