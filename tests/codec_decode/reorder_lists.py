#!/usr/bin/env python3
"""Gives every second slice of each P picture a reference list of its own.

    reorder_lists.py IN.264 OUT.264

IN is a CAVLC Annex B stream of frame pictures with several slices per picture
and no list modification of its own (x264 --slices N without weighted
prediction). In every second slice of a P picture that has at least two
reference frames before it, a ref_pic_list_modification moves the second most
recent frame to the front of list 0; the slice data stays as it was, so its
reference indices now name other pictures. Slices of one picture then order
their lists differently, and a decoder must compare the pictures each slice's
own list names, for prediction and for the deblocking of edges between
slices. The result is a valid stream whose decoded pictures differ from the
encoder's; ffmpeg's decode of it is the oracle.
"""
import sys


def nal_units(data):
    """(start, end) of each NAL unit payload between start codes."""
    starts = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    units = []
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        while e > s and data[e - 1] == 0:  # trailing zeros and a 4-byte start code
            e -= 1
        units.append(data[s:e])
    return units


def unescape(payload):
    out = bytearray()
    zeros = 0
    for b in payload:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def escape(rbsp):
    out = bytearray()
    zeros = 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


class Reader:
    def __init__(self, data):
        self.bits = "".join(f"{b:08b}" for b in data)
        self.pos = 0

    def u(self, n):
        v = int(self.bits[self.pos:self.pos + n] or "0", 2) if n else 0
        self.pos += n
        return v

    def ue(self, ):
        zeros = 0
        while self.bits[self.pos] == "0":
            zeros += 1
            self.pos += 1
        self.pos += 1
        return (1 << zeros) - 1 + self.u(zeros)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)


def ue_bits(v):
    v += 1
    n = v.bit_length()
    return "0" * (n - 1) + f"{v:b}"


def parse_sps(r):
    profile = r.u(8)
    r.u(16)  # constraint flags, reserved bits, level
    r.ue()
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128):
        raise SystemExit("reorder_lists.py: only Baseline and Main streams")
    sps = {"log2_frame_num": r.ue() + 4, "poc_type": r.ue()}
    if sps["poc_type"] == 0:
        sps["log2_poc_lsb"] = r.ue() + 4
    elif sps["poc_type"] == 1:
        raise SystemExit("reorder_lists.py: picture order count type 1 is not handled")
    r.ue()  # max_num_ref_frames
    r.u(1)
    r.ue()
    r.ue()
    if not r.u(1):
        raise SystemExit("reorder_lists.py: only frame pictures")
    return sps


def parse_pps(r):
    r.ue()
    r.ue()
    if r.u(1):
        raise SystemExit("reorder_lists.py: only CAVLC streams")
    pps = {"bottom_poc": r.u(1)}
    if r.ue() != 0:
        raise SystemExit("reorder_lists.py: no slice groups")
    r.ue()
    r.ue()
    if r.u(1):
        raise SystemExit("reorder_lists.py: no weighted prediction")
    r.u(2)
    r.se()
    r.se()
    r.se()
    r.u(1)
    r.u(1)
    pps["redundant"] = r.u(1)
    return pps


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    sps = pps = None
    out = bytearray()
    p_pictures = 0  # P pictures since the last IDR picture
    slice_in_picture = 0
    changed = 0
    for unit in nal_units(data):
        kind = unit[0] & 0x1F
        rbsp = unescape(unit[1:])
        if kind == 7:
            sps = parse_sps(Reader(rbsp))
        elif kind == 8:
            pps = parse_pps(Reader(rbsp))
        elif kind in (1, 5):
            r = Reader(rbsp)
            first_mb = r.ue()
            slice_type = r.ue() % 5
            r.ue()
            if first_mb == 0:
                slice_in_picture = 0
                if kind == 5:
                    p_pictures = 0
                elif slice_type == 0:
                    p_pictures += 1
            else:
                slice_in_picture += 1
            r.u(sps["log2_frame_num"])
            if kind == 5:
                r.ue()
            if sps["poc_type"] == 0:
                r.u(sps["log2_poc_lsb"])
                if pps["bottom_poc"]:
                    r.se()
            if pps["redundant"]:
                r.ue()
            if slice_type == 0 and p_pictures >= 2 and slice_in_picture % 2 == 1:
                if r.u(1):
                    r.ue()
                at = r.pos
                if r.u(1):
                    raise SystemExit("reorder_lists.py: the stream modifies its lists already")
                # abs_diff_pic_num_minus1 1: frame_num - 2 first, then the rest.
                insert = "1" + ue_bits(0) + ue_bits(1) + ue_bits(3)
                bits = r.bits[:at] + insert + r.bits[at + 1:].rstrip("0")[:-1]
                bits += "1"
                bits += "0" * (-len(bits) % 8)
                rbsp = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
                unit = bytes([unit[0]]) + escape(rbsp)
                changed += 1
        out += b"\x00\x00\x00\x01" + unit
    if changed == 0:
        raise SystemExit("reorder_lists.py: no slice to change")
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
