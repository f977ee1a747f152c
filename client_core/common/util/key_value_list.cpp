#include "client_core/common/util/key_value_list.h"

namespace zindrok::util {

void forEachKeyValue(const std::string& text, const std::string& separators,
                     const std::string& kv_separators, const KeyValueSink& sink) {
    if (text.empty() || separators.empty() || kv_separators.empty() ||
        separators == kv_separators || !sink)
        return;
    size_t start = text.find_first_not_of(separators);
    while (start != std::string::npos) {
        size_t stop = text.find_first_of(separators, start);
        std::string token =
            text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        size_t split = token.find_first_of(kv_separators);
        if (split == std::string::npos)
            sink(token, token);
        else
            sink(token.substr(0, split), token.substr(split + 1));
        if (stop == std::string::npos) break;
        start = text.find_first_not_of(separators, stop);
    }
}

}  // namespace zindrok::util
