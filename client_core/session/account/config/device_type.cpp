#include "client_core/session/account/config/device_type.h"

namespace zindrok::xmpp {

namespace {
std::string g_device_type_name = "PC";
std::string g_device_type_id = "2";
}  // namespace

const std::string& getDeviceTypeName() { return g_device_type_name; }
const std::string& getDeviceTypeId() { return g_device_type_id; }
void setDeviceTypeName(const std::string& name) { g_device_type_name = name; }
void setDeviceTypeId(const std::string& id) { g_device_type_id = id; }

}  // namespace zindrok::xmpp
