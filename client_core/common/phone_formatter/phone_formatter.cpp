#include "client_core/common/phone_formatter/phone_formatter.h"

#include <cstring>
#include <iomanip>
#include <iterator>

#include "client_base/log/vemba_log.h"

namespace zindrok::phone_formatter {

namespace {

// Display patterns by dial code, in the order they are inserted: within one
// code, an earlier pattern owns the trie nodes it creates.
// clang-format off
constexpr const char* kPatterns[] = {
    "54 ## #### ####",
    "54 00 $",
    "54 18 ### $ ",
    "43 ### ### ####",
    "43 00 $",
    "43 (1) ### ## ##",
    "43 ############",
    "61 #### ####",
    "61 # #### ####",
    "61 (61) (0#) #### ####",
    "61 0011 $",
    "32 # #######",
    "32 # ### ####",
    "32 ## ######",
    "32 ### #####",
    "32 00 $",
    "55 (0##) #######",
    "55 ## #### ####",
    "55 #######",
    "55 00 $",
    "1 (###) ###-####",
    "1 1 (###) ###-####",
    "1 ###-####",
    "1 011 $",
    "41 0## #######",
    "41 01 #######",
    "41 00 $",
    "41 1 #######",
    "41 ## #######",
    "86 ### ########",
    "86 00 $",
    "49 00 $",
    "49 ###########",
    "45 901 ######",
    "45 902 ######",
    "45 903 ######",
    "45 701 ######",
    "45 3# ######",
    "45 ## ######",
    "45 00 $",
    "34 9 1 ######",
    "34 9 # ######",
    "34 00 $",
    "34 #########",
    "34 9#########",
    "358 (0##) #######",
    "358 #######",
    "358 00 $",
    "358 #############",
    "33 # ## ## ## ##",
    "33 0# ## ## ## ##",
    "33 00 $",
    "299 49####",
    "299 ## ## ##",
    "299 00 $",
    "30 ##########",
    "30 00 $",
    "852 ########",
    "852 ############",
    "852 00# $",
    "62 ##########",
    "62 001 $",
    "62 0##########",
    "353 (##) #######",
    "353 (###) #####",
    "353 00 $",
    "353 ##########",
    "972 (#) ###-####",
    "972 (5#) ###-####",
    "972 (59) ###-####",
    "972 (59) ###-#####",
    "972 (7#) ###-####",
    "972 (0#) ###-####",
    "972 (05#) ###-####",
    "972 (059) ###-####",
    "972 (059) ###-#####",
    "972 (07#) ###-####",
    "972 012 $",
    "972 013 $",
    "972 00 $",
    "91 (0##) #######",
    "91 00 $",
    "91 ##########",
    "354 #######",
    "354 00 $",
    "354 #########",
    "39 0# #####",
    "39 00 $",
    "39 0## ####",
    "39 0# ########",
    "39 0# #########",
    "39 #########",
    "82 (0#) #######",
    "82 (03#) ######",
    "82 (04#) ######",
    "82 (05#) ######",
    "82 (06#) ######",
    "82 001 $",
    "82 ###########",
    "352 ###########",
    "352 00 $",
    "52 (0###) #######",
    "52 81 ########",
    "52 ### #######",
    "52 00 $",
    "52 55 ########",
    "52 33 ########",
    "31 (0##) #######",
    "31 00 $",
    "31 ##########",
    "47 ########",
    "47 00 $",
    "64 (0#) #######",
    "64 00 $",
    "64 #########",
    "48 (011#) #####",
    "48 00 $",
    "48 (012) ######",
    "48 ############",
    "48 (0###) #####",
    "351 #########",
    "351 00 $",
    "7 (###) ###-##-##",
    "7 8 (###) ##-##-##",
    "7 ##-##-##",
    "7 ###-##",
    "46 ### ### ##",
    "46 ### ### ###",
    "46 00 $",
    "65 ########",
    "65 001 $",
    "503 #### ####",
    "503 #### #####",
    "503 00 $",
    "90 (0###) #######",
    "90 00 $",
    "90 #######",
    "90 ### #######",
    "886 (#) ########",
    "886 ########",
    "886 (##) ######",
    "886 ######",
    "886 002 $",
    "886 ##########",
    "44 0### - ### ####",
    "44 00 $",
    "44 0## - #### ####",
    "44 ##########",
    "44 0#### - ######",
    "27 (0##) #######",
    "27 #######",
    "27 00 $",
    "27 #########",
};
// clang-format on

static_assert(std::size(kPatterns) == 153);

constexpr size_t kAnyDigit = 10;

std::string digitsOf(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits;
}

// Depth-first listing of one trie; returns the number of nodes.
size_t dumpNode(std::ostream& out, const Formatter::Node& node, std::string& path) {
    out << std::setw(20) << path << ": " << (node.pattern ? node.pattern : "NULL") << '\n';
    size_t count = 1;
    for (size_t slot = 0; slot < node.children.size(); ++slot) {
        if (!node.children[slot]) continue;
        path.push_back(slot == kAnyDigit ? '?' : static_cast<char>('0' + slot));
        count += dumpNode(out, *node.children[slot], path);
        path.pop_back();
    }
    return count;
}

}  // namespace

Formatter::Formatter(const char* const* lines, size_t count) {
    for (size_t i = 0; i < count; ++i) addPattern(lines[i]);
}

void Formatter::addPattern(const char* line) {
    const char* blank = std::strchr(line, ' ');
    if (blank == nullptr || std::strchr(line, '$') != nullptr) return;
    const char* pattern = blank + 1;
    std::shared_ptr<Node>& root = tries_[std::string(line, blank)];
    if (!root) root = std::make_shared<Node>(pattern);
    Node* node = root.get();
    for (const char* p = pattern; *p != '\0'; ++p) {
        size_t slot;
        if (*p >= '0' && *p <= '9') {
            slot = static_cast<size_t>(*p - '0');
        } else if (*p == '#') {
            slot = kAnyDigit;
        } else {
            continue;
        }
        if (!node->children[slot]) node->children[slot] = std::make_shared<Node>(pattern);
        node = node->children[slot].get();
    }
}

std::string Formatter::format(const std::string& number, const std::string& country_code,
                              bool* full) const {
    const std::string digits = digitsOf(number);
    std::string result = digits;
    bool applied = false;

    auto trie = tries_.find(digitsOf(country_code));
    if (trie != tries_.end()) {
        // The deepest node the digits reach, preferring the exact digit over
        // the any-digit slot at every step (no backtracking).
        const Node* node = trie->second.get();
        const char* pattern = node->pattern;
        for (char d : digits) {
            const Node* child = node->children[static_cast<size_t>(d - '0')].get();
            if (child == nullptr) child = node->children[kAnyDigit].get();
            if (child == nullptr) break;
            node = child;
            pattern = child->pattern;
        }

        // Separators after the last digit written are dropped.
        std::string out;
        size_t end = 0;
        size_t next = 0;
        for (const char* p = pattern; *p != '\0' && next < digits.size(); ++p) {
            if (*p == '#' || (*p >= '0' && *p <= '9')) {
                out.push_back(digits[next++]);
                end = out.size();
            } else {
                out.push_back(*p);
            }
        }
        out.resize(end);
        if (next == digits.size()) {
            result = out;
            applied = true;
        }
    }

    if (full != nullptr) *full = applied;
    ZK_LOG_TRACE(phone_formatter, "Formatted phone '%s'/'%s'", country_code.c_str(),
                 result.c_str());
    return result;
}

void Formatter::dump(std::ostream& out) const {
    size_t nodes = 0;
    for (const auto& [code, root] : tries_) {
        out << "Country code " << code << '\n';
        std::string path;
        nodes += dumpNode(out, *root, path);
        out << '\n';
    }
    out << "Uses " << nodes << " node(s)\n";
}

size_t builtinPatternCount() { return std::size(kPatterns); }

const char* const* builtinPatterns() { return kPatterns; }

const Formatter& builtinFormatter() {
    // Built once; the initialisation of a local static is thread-safe.
    static const Formatter formatter(kPatterns, std::size(kPatterns));
    return formatter;
}

std::string formatPhoneNumber(const std::string& number, const std::string& country_code,
                              bool* full) {
    return builtinFormatter().format(number, country_code, full);
}

}  // namespace zindrok::phone_formatter
