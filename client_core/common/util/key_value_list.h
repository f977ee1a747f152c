// The parser of key/value lists such as the relay-server text of the dynamic
// configuration reply ("a:1 b:2", separators " ", key/value separator ":").
#pragma once

#include <functional>
#include <string>

namespace zindrok::util {

using KeyValueSink = std::function<void(const std::string& key, const std::string& value)>;

// Cuts `text` into tokens at every character of `separators` (runs give no
// empty tokens), splits each token at its first character of `kv_separators`
// and hands the pair to `sink`, in order. A token without such a character is
// its own key and value. Does nothing when an argument is empty or the two
// separator sets are equal.
void forEachKeyValue(const std::string& text, const std::string& separators,
                     const std::string& kv_separators, const KeyValueSink& sink);

}  // namespace zindrok::util
