// The device type sent to the service: a name and a decimal number, "PC" and
// "2" until the session processor replaces them with the device-information
// driver's values at its start. Written once at start-up, then only read.
#pragma once

#include <string>

namespace zindrok::xmpp {

const std::string& getDeviceTypeName();
const std::string& getDeviceTypeId();
void setDeviceTypeName(const std::string& name);
void setDeviceTypeId(const std::string& id);

}  // namespace zindrok::xmpp
