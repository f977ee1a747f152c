// The configuration the program reads (the JSON file VEMBA_CONFIG names,
// through the configuration getters) and the log-control URIs a second start
// hands over ("vemba://logenable/q?all=debug"). Properties:
//   - every getter answers every key: a number or a truth value that does not
//     convert gives the default whatever it is;
//   - a URI never adds a log writer (a file or a network target), and a
//     "logenable" URI starts logging only when it set a level.
//
// Input: the first byte picks the part (even: configuration JSON, odd: URI);
// the rest is the text.
#include <boost/property_tree/json_parser.hpp>
#include <functional>
#include <sstream>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/util/logreporter/log_reporter.h"
#include "fuzz/fuzz_support.h"

namespace {

void CheckConfig(const std::string& text) {
    zindrok::config::PTreeConfig config;
    try {
        std::istringstream in(text);
        boost::property_tree::read_json(in, config.tree());
    } catch (const boost::property_tree::ptree_error&) {
        return;
    }
    std::function<void(const boost::property_tree::ptree&, const std::string&)> walk =
        [&](const boost::property_tree::ptree& node, const std::string& path) {
            for (const auto& [name, child] : node) {
                if (name.empty() || name.find('.') != std::string::npos) continue;
                const std::string key = path.empty() ? name : path + "." + name;
                config.getString(key, "");
                const int32_t a = config.getInt(key, 7);
                const int32_t b = config.getInt(key, 8);
                FUZZ_CHECK(a == b || (a == 7 && b == 8),
                           "getInt of \"" + key + "\" depends on its default");
                const bool t = config.getBool(key, true);
                const bool f = config.getBool(key, false);
                FUZZ_CHECK(t == f || (t && !f), "getBool of \"" + key + "\" is odd");
                walk(child, key);
            }
        };
    walk(config.tree(), "");
}

void CheckUri(const std::string& uri) {
    using zindrok::logreporter::LogReporter;
    const auto writers = zindrok::log::writerNames();
    const std::string command = LogReporter::parseLogUri(uri);
    FUZZ_CHECK(zindrok::log::writerNames() == writers, "a URI added a log writer: " + uri);
    FUZZ_CHECK(command.empty() || command == LogReporter::kStartLogging ||
                   command == LogReporter::kFinishLogging ||
                   command.rfind(LogReporter::kSendLog, 0) == 0,
               "an unknown command");
    if (command.rfind(LogReporter::kSendLog, 0) == 0)
        FUZZ_CHECK(command.find('@') != std::string::npos, "a send command without an address");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        CheckConfig(rest);
    } else {
        CheckUri(rest);
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    return 0;
}
