// The encoder's parameter record: defaults, the parser of its text form and
// the dump that writes it back.
#pragma once

#include <vector>

#include "video_codec/encoder/encoder.h"

namespace vcodec {

// Zeroes the record, then stores the defaults (profile 66, level 32, 30 fps,
// 1000 kbit/s, 16 in every scaling-list entry, ...).
void enc_param_defaults(orvh_enc_params* params);
// Defaults, then every key found in `lines` (null-terminated, changed in
// place) in the parse order, so that of two aliases the later one wins.
void enc_param_parse(orvh_enc_params* params, char** lines);
// 0, or -1 when the file cannot be read; the record is then unchanged.
int enc_param_read_file(orvh_enc_params* params, const char* path);
// An integer key the parser reads, and the key the dump writes for the same
// field ("" when the dump writes none).
struct enc_param_int_key {
    const char* key;
    const char* dumped_as;
};
// Every integer key the parser reads, aliases included, in the parse order
// (of two aliases the later one wins).
std::vector<enc_param_int_key> enc_param_int_keys();
// Nothing unless dump_enabled; writes one "key = value" line a dumped key to
// dump_path (standard output when empty or not creatable), then an empty line.
void enc_param_dump(const orvh_enc_params* params);

}  // namespace vcodec
