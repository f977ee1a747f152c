// Configuration over a property tree. No lock: one thread at a time.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include "client_core/common/config/config.h"

namespace zindrok::config {

class PTreeConfig : public Config {
  public:
    PTreeConfig() = default;

    std::string getString(const std::string& key, const std::string& def) override;
    // The node's text by the property tree's stream conversion; `def` when
    // there is no node or the text does not convert.
    int32_t getInt(const std::string& key, int32_t def) override;
    bool getBool(const std::string& key, bool def) override;
    // Creates the missing nodes of the path.
    void set(const std::string& key, const std::string& value) override;
    // Pretty-printed JSON.
    std::string dump() override;

    boost::property_tree::ptree& tree() { return tree_; }

  private:
    boost::property_tree::ptree tree_;
};

}  // namespace zindrok::config
