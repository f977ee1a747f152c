// Slice data of MBAFF frames: the macroblock-pair loop and the slice end.
#pragma once

#include "video_codec/common/codec_types.h"

namespace vcodec {

// Decodes the MB pairs of the current slice of an MBAFF frame (the slice data
// loop of decode_slice_data hands over after its common set-up); returns the
// number of pairs decoded, the status in the slice's reader. *new_positions
// grows by two for every pair position decoded for the first time.
int decode_slice_data_mbaff(codec_context* codec, slice_context* slice, const slice_header* h,
                            int* new_positions);
// After a slice of an MBAFF frame: deblocks the pair rows it completed and
// tells whether the picture is complete (1).
int slice_done_mbaff(codec_context* codec, slice_context* slice, const slice_header* h, int count);

}  // namespace vcodec
