// The configuration interface: string values under "."-separated keys, read
// by typed getters that fall back to the caller's default.
#pragma once

#include <cstdint>
#include <string>

namespace zindrok::config {

class Config {
  public:
    virtual ~Config() = default;
    virtual std::string getString(const std::string& key, const std::string& def) = 0;
    virtual int32_t getInt(const std::string& key, int32_t def) = 0;
    virtual bool getBool(const std::string& key, bool def) = 0;
    virtual void set(const std::string& key, const std::string& value) = 0;
    // The whole configuration as JSON text.
    virtual std::string dump() = 0;
};

}  // namespace zindrok::config
