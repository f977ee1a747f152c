// Named short texts that media components update during a call, for an
// on-screen debug view.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "client_base/pr/mutex.h"

namespace zindrok {

class ScreenLogging {
  public:
    // Created on first use (safe from several threads at once); lives until
    // process exit.
    static ScreenLogging* getInstance();

    void setValue(const std::string& name, const std::string& value);
    void setIntValue(const std::string& name, int32_t value);
    // False when there is no value of that name.
    bool getValue(const std::string& name, std::string& out);
    std::map<std::string, std::string> snapshot();

  private:
    ScreenLogging();

    pr::mutex lock_;
    std::map<std::string, std::string> values_;  // guarded by lock_
};

}  // namespace zindrok
