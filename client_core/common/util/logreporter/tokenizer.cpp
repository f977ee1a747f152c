#include "client_core/common/util/logreporter/tokenizer.h"

#include <utility>

namespace zindrok::logreporter {

Tokenizer::Tokenizer(std::string text, std::string delimiters)
    : text_(std::move(text)), delimiters_(std::move(delimiters)) {}

const char* Tokenizer::next() {
    size_t start = text_.find_first_not_of(delimiters_, pos_);
    if (start == std::string::npos) {
        pos_ = text_.size();
        return nullptr;
    }
    size_t end = text_.find_first_of(delimiters_, start);
    if (end == std::string::npos) {
        pos_ = text_.size();
    } else {
        text_[end] = '\0';  // the copy is ours: end the token in place
        pos_ = end + 1;
    }
    return text_.c_str() + start;
}

}  // namespace zindrok::logreporter
