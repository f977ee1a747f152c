// Splits a private copy of a text at any character of a delimiter set; runs
// of delimiters give no empty tokens.
#pragma once

#include <string>

namespace zindrok::logreporter {

class Tokenizer {
  public:
    Tokenizer(std::string text, std::string delimiters);

    // The next token, or null at the end. The text stays valid while the
    // tokenizer lives.
    const char* next();

  private:
    std::string text_;
    std::string delimiters_;
    size_t pos_ = 0;
};

}  // namespace zindrok::logreporter
