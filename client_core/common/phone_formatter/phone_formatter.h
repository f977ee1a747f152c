// Formats a mobile number the way it is written in its country, as the user
// types it: the country's display patterns sit in one trie per dial code, the
// typed digits choose the deepest pattern they reach, and the digits are laid
// into it.
//
// Patterns: "#" is any digit, a digit is that digit, every other character is
// printed as it is. The formatter keeps references to the pattern texts it
// was built from, so they must outlive it (the built-in table is constant).
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace zindrok::phone_formatter {

class Formatter {
  public:
    struct Node {
        explicit Node(const char* p) : pattern(p) {}
        // The pattern of the insertion that created the node.
        const char* pattern;
        // Slots 0-9: that digit; slot 10: any digit.
        std::array<std::shared_ptr<Node>, 11> children;
    };

    // Adds every line of the table ("<dial code> <pattern>").
    Formatter(const char* const* lines, size_t count);

    // Inserts the line's pattern into its dial code's trie. Lines without a
    // blank, and lines with "$" (international dialling prefixes), are
    // skipped.
    void addPattern(const char* line);

    // The number laid into its country's pattern. Only digits of `number`
    // and `country_code` count. When a pattern took every digit, returns the
    // formatted text and sets *full (when given) to true; otherwise returns
    // the digits alone and sets it to false.
    std::string format(const std::string& number, const std::string& country_code,
                       bool* full) const;

    // Diagnostic listing of every trie and the node count.
    void dump(std::ostream& out) const;

  private:
    std::map<std::string, std::shared_ptr<Node>> tries_;
};

// The built-in pattern table: 153 lines.
size_t builtinPatternCount();
const char* const* builtinPatterns();

// The process-wide formatter over the built-in table (built once, on first
// use, safe from any thread).
const Formatter& builtinFormatter();

// builtinFormatter().format(number, country_code, full).
std::string formatPhoneNumber(const std::string& number, const std::string& country_code,
                              bool* full = nullptr);

}  // namespace zindrok::phone_formatter
