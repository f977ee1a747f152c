// The parse of the next reference picture ahead of time (settings flag
// ORVH_DEC_THREAD_AHEAD, workers 2 or more).
//
// A stream of reference pictures of one slice each decodes on the caller:
// its parse is the longest stage, and each picture's list 0 is known only
// once the picture before it is marked. So while the caller decodes a
// picture's last slice, a worker parses the next NAL unit already queued when
// it is the first slice of the next reference picture, with the list 0 that
// picture will most likely have (the parse reads only whether each active
// entry is there). When that NAL unit is then set up for real, the parse is
// taken only when everything it assumed holds: the same unit, parameter sets
// and header, a picture's first slice, the same active list-0 count and
// entries present; its macroblocks then go to the reconstruction as the
// caller's parse would have handed them over. Otherwise it is waited for and
// dropped, and the slice is parsed on the caller as before. Pictures
// alternate: the caller parses the picture after one parsed ahead itself,
// starting the parse of the one after that. The pictures do not depend on
// any of it.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

struct orvh_nal_unit;
namespace vcodec {

struct bit_reader;
struct dec_lookahead_slot;
struct parsed_mb;

// The slice of `unit` (br after its header) is set up on the caller's slice
// context and about to be decoded there: notes it, and starts the parse of
// the next queued NAL unit when it is the next picture's first slice.
void dec_lookahead_slice(codec_context* codec, const orvh_nal_unit* unit, const bit_reader* br);
// For the slice noted last, once: its look-ahead when everything the parse
// assumed holds (its MB array then becomes the picture's), else null (a
// look-ahead of it is dropped).
dec_lookahead_slot* dec_lookahead_take(codec_context* codec);
// Record n of a taken look-ahead, waiting for it; null when the parse ended
// before it.
const parsed_mb* dec_lookahead_record(dec_lookahead_slot* la, int32_t n);
// Ends a taken look-ahead whose first `used` records were handed on: its
// parse stops, what it parsed beyond them is undecoded again, and `slice`
// takes the parse's end state. The parse's end status when all its records
// were used, else 0.
int32_t dec_lookahead_finish(dec_lookahead_slot* la, int32_t used, slice_context* slice);
// `unit` has been dispatched: a look-ahead of it not taken is dropped.
void dec_lookahead_unit_done(codec_context* codec, const orvh_nal_unit* unit);
// Waits for every look-ahead and drops it (parameter sets, sizes, close).
void dec_lookahead_drop_all(codec_context* codec);
// Frees the look-ahead state (after dec_lookahead_drop_all).
void dec_lookahead_free(codec_context* codec);

}  // namespace vcodec
