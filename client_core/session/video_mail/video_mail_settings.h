// What the video-mail requests need to know of the signed-in user and device.
#pragma once

#include <string>

namespace vemba::videomail {

// Until the service has a public address ("videomail.url" overrides it).
inline constexpr const char* kDefaultVideoMailUrl = "http://127.0.0.1:8080";
// The desktop's device-information driver reports a PC.
inline constexpr int kDesktopDeviceType = 3;

struct VideoMailSettings {
    std::string baseUrl = kDefaultVideoMailUrl;
    std::string accountId;
    std::string deviceUserName;
    int deviceType = kDesktopDeviceType;
};

}  // namespace vemba::videomail
