#!/usr/bin/env python3
"""mark_long_term.py IN.264 OUT.264: marks every IDR picture of an x264 Annex B
stream as a long-term reference (long_term_reference_flag 1) and gives the SPS
one more reference frame, so that the short-term frames the encoder refers to
all stay in the buffer beside it. Both decoders then meet a long-term picture
in the lists of later P and B slices: as the co-located picture of direct
prediction and in implicit weights.

Only what x264 writes is handled: frame pictures, pic_order_cnt_type 0, no
scaling matrices in the SPS."""
import re
import sys


def split_units(data):
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", data)]
    units = []
    for i, s in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        units.append(data[s:end].rstrip(b"\x00") if i + 1 < len(starts) else data[s:end])
    return units


def unescape(payload):
    out, zeros = bytearray(), 0
    for c in payload:
        if zeros >= 2 and c == 3:
            zeros = 0
            continue
        out.append(c)
        zeros = zeros + 1 if c == 0 else 0
    return out


def escape(rbsp):
    out, zeros = bytearray(), 0
    for c in rbsp:
        if zeros >= 2 and c <= 3:
            out.append(3)
            zeros = 0
        out.append(c)
        zeros = zeros + 1 if c == 0 else 0
    return bytes(out)


class Bits:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def u(self, n):
        v = 0
        for _ in range(n):
            v = (v << 1) | ((self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.u(zeros)


def one_more_reference_frame(rbsp):
    """The SPS with max_num_ref_frames + 1; also returns the field sizes the
    slice headers need."""
    b = Bits(rbsp)
    profile = b.u(8)
    b.u(16)
    b.ue()
    if profile >= 100:
        if b.ue() == 3:
            b.u(1)
        b.ue()
        b.ue()
        b.u(1)
        if b.u(1):
            sys.exit("mark_long_term: scaling matrices are not handled")
    log2_frame_num = b.ue() + 4
    if b.ue() != 0:
        sys.exit("mark_long_term: only pic_order_cnt_type 0 is handled")
    log2_poc_lsb = b.ue() + 4
    start = b.pos
    refs = b.ue()
    end = b.pos
    bits = "".join(format(c, "08b") for c in rbsp)
    v = refs + 2  # ue(v) codes value + 1 in its bits
    bits = bits[:start] + "0" * (v.bit_length() - 1) + format(v, "b") + bits[end:]
    bits = bits.rstrip("0")[:-1] + "1"  # the stop bit again, after the shift
    bits += "0" * (-len(bits) % 8)
    return bytearray(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)), (
        log2_frame_num, log2_poc_lsb)


def main():
    data = open(sys.argv[1], "rb").read()
    sizes, bottom_delta = None, False
    out = bytearray()
    for unit in split_units(data):
        kind = unit[0] & 0x1F
        rbsp = unescape(unit[1:])
        if kind == 7:
            rbsp, sizes = one_more_reference_frame(rbsp)
            unit = unit[:1] + escape(rbsp)
        elif kind == 8:
            b = Bits(rbsp)
            b.ue()
            b.ue()
            b.u(1)
            bottom_delta = b.u(1) == 1
        elif kind == 5:
            b = Bits(rbsp)
            b.ue()  # first_mb_in_slice
            b.ue()  # slice_type
            b.ue()  # pic_parameter_set_id
            b.u(sizes[0])  # frame_num
            b.ue()  # idr_pic_id
            b.u(sizes[1])  # pic_order_cnt_lsb
            if bottom_delta:
                b.ue()  # delta_pic_order_cnt_bottom (se, same length)
            b.u(1)  # no_output_of_prior_pics_flag
            rbsp[b.pos >> 3] |= 0x80 >> (b.pos & 7)
            unit = unit[:1] + escape(rbsp)
        out += b"\x00\x00\x00\x01" + unit
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
