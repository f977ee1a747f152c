// The candidate description: this side's ICE user fragment, password and
// candidates as one text for the peer (ice_candidates_type, zlib, Base64).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "stack/nat/ice_agent.h"

namespace zindrok::network {

// A description carries, and a reader takes, at most this many candidates.
inline constexpr std::size_t kMaxDescriptionCandidates = 8;
// Bounds of a received description: its text and what it inflates to. Eight
// candidates take well under a kilobyte.
inline constexpr std::size_t kMaxDescriptionText = 16 * 1024;
inline constexpr std::size_t kMaxDescriptionBytes = 16 * 1024;

struct CandidateDescription {
    std::string ufrag;
    std::string pwd;
    std::vector<stack::nat::IceCandidate> candidates;
};

// Checks once that the linked protocol-buffer runtime fits the generated
// code (a runtime that does not fit ends the program).
void start_ice_candidates();

// False (and `out` unchanged) when compression fails. Only the first
// kMaxDescriptionCandidates candidates are written.
bool build_candidate_description(const std::string& ufrag, const std::string& pwd,
                                 const std::vector<stack::nat::IceCandidate>& candidates,
                                 std::string& out);

// True when the text decodes, inflates within the bounds and parses with every
// required field present; `out` then holds the fragment, the password and the
// first kMaxDescriptionCandidates candidates. On failure (logged) `out` is
// empty.
bool parse_candidate_description(const std::string& text, CandidateDescription& out);

}  // namespace zindrok::network
