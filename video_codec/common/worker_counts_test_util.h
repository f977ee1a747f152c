// The worker counts a threads test compares against the stream or pictures of
// one thread. VEMBA_TEST_WORKER_COUNTS ("4", "2,4") narrows them: a sanitizer
// pass on a small machine keeps the most parallel count and its time.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace vcodec {

// The list VEMBA_TEST_WORKER_COUNTS narrows the counts to, or null.
inline const char* worker_counts_narrowing() {
    const char* only = std::getenv("VEMBA_TEST_WORKER_COUNTS");
    return only != nullptr && *only != '\0' ? only : nullptr;
}

inline bool worker_counts_narrowed() { return worker_counts_narrowing() != nullptr; }

inline std::vector<int> compared_worker_counts(std::initializer_list<int> counts) {
    std::vector<int> all(counts);
    const char* only = worker_counts_narrowing();
    if (only == nullptr) return all;
    std::vector<int> kept;
    std::stringstream list(only);
    std::string item;
    while (std::getline(list, item, ',')) {
        const int n = std::atoi(item.c_str());
        if (std::find(all.begin(), all.end(), n) != all.end()) kept.push_back(n);
    }
    // A list that names none of them keeps the most parallel one.
    if (kept.empty()) kept.push_back(*std::max_element(all.begin(), all.end()));
    return kept;
}

}  // namespace vcodec
