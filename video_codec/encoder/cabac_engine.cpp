#include "video_codec/encoder/cabac_engine.h"

namespace vcodec {

void cabac_encode_init(enc_cabac* c, enc_bit_writer* bw) {
    c->low = 0;
    c->range = 510;
    c->outstanding = 0;
    c->bw = bw;
    bw->free_bits = 33;
}

void cabac_encode_terminate(enc_cabac* c, int bin) {
    c->range -= 2;
    if (bin) {
        c->low += c->range;
        c->range = 2;
    }
    if (c->range < 256) cabac_renorm(c);
}

void cabac_encode_flush(enc_cabac* c) {
    cabac_put_bit(c, (c->low >> 9) & 1);
    bw_put(c->bw, 1, (c->low >> 8) & 1);
}

}  // namespace vcodec
