#include "client_core/common/config/ptree_config.h"

#include <boost/property_tree/json_parser.hpp>
#include <sstream>

namespace zindrok::config {

namespace pt = boost::property_tree;

std::string PTreeConfig::getString(const std::string& key, const std::string& def) {
    auto node = tree_.get_child_optional(pt::ptree::path_type(key, '.'));
    return node ? node->data() : def;
}

int32_t PTreeConfig::getInt(const std::string& key, int32_t def) {
    return tree_.get<int32_t>(pt::ptree::path_type(key, '.'), def);
}

bool PTreeConfig::getBool(const std::string& key, bool def) {
    return tree_.get<bool>(pt::ptree::path_type(key, '.'), def);
}

void PTreeConfig::set(const std::string& key, const std::string& value) {
    tree_.put(pt::ptree::path_type(key, '.'), value);
}

std::string PTreeConfig::dump() {
    std::ostringstream out;
    try {
        pt::write_json(out, tree_, true);
    } catch (const pt::ptree_error&) {
        // The JSON writer refuses only trees it cannot represent; a dump is
        // diagnostic, so an empty text is enough.
        return {};
    }
    return out.str();
}

}  // namespace zindrok::config
