#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Seeds are small, valid or nearly valid inputs that show each target the
shapes of its format; the fuzzer mutates from them. The H.264 seeds are
encoded by x264 from ffmpeg's test pattern (both only as test tools), and the
field pictures by our own encoder (the built h264enc: H264ENC=path, else
build/video_codec/encoder/tools/h264enc). Run it again after changing a
target's input layout; the output is kept in git.
"""
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
SPLIT = b"\xff"  # piece separator of the stream targets


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


STREAM_START = (b"<stream:stream xmlns='jabber:client' "
                b"xmlns:stream='http://etherx.jabber.org/streams' from='xmpp.test' id='s1' "
                b"version='1.0'>")


def xml_seeds():
    documents = [
        b"<iq type='set' id='3'><query xmlns='jabber:iq:register'><username>j</username>"
        b"<password>r&amp;d&lt;1&gt;</password></query></iq>",
        b"<a xmlns='urn:x' xmlns:p='urn:p' p:b='1' c='&#x9;&#13;'><p:d><![CDATA[<x>]]></p:d>"
        b"text &#169; <e xml:lang='en'/></a>",
        b"<xml:x xmlns:n='urn:n'><n:y n:z='1'/></xml:x>",
        b"<r xmlns=''><s xmlns='urn:s'><t xmlns=''/></s></r>",
    ]
    for i, doc in enumerate(documents):
        write("xml", "document%d" % i, b"\x00" + doc)
    streams = [
        STREAM_START + b"<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
        b"</stream:features>" + SPLIT + b"<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
        + SPLIT + STREAM_START + b"<message to='a@b/c'><body>hi</body></message></stream:stream>",
        # What an attacker writes in the clear behind <proceed/>: refused.
        STREAM_START + b"<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" + STREAM_START +
        b"<message to='a@b/c'><body>injected</body></message>",
        STREAM_START + b" <iq type='get' id='1'><query xmlns='jabber:iq:version'/></iq>"
        + SPLIT + b"<presence><status>x</stat" + SPLIT + b"us></presence>",
    ]
    for i, stream in enumerate(streams):
        write("xml", "stream%d" % i, b"\x01" + stream)


def xmpp_seeds():
    tls = b"<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>"
    proceed = b"<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
    sasl = (b"<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
            b"<mechanism>PLAIN</mechanism></mechanisms></stream:features>")
    success = b"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"
    bind = (b"<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
            b"<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>")
    bound = (b"<iq type='result' id='@ID@'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
             b"<jid>alice@xmpp.test/desk</jid></bind></iq>")
    session = b"<iq type='result' id='@ID@'/>"
    login = [STREAM_START, tls, proceed, STREAM_START, sasl, success, STREAM_START, bind, bound,
             session]
    after = [b"<iq type='set' id='q2' from='bob@xmpp.test/x'><query xmlns='urn:q'/></iq>",
             b"<message from='bob@xmpp.test/x'><body>hi</body></message>",
             b"<iq type='result' id='r1'/>", b"<presence from='bob@xmpp.test/x'/>",
             b"<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
             b"</stream:error></stream:stream>"]
    write("xmpp_engine", "login", b"\x00" + SPLIT.join(login + after))
    register = [STREAM_START, tls, proceed, STREAM_START, sasl,
                b"<iq type='result' id='@ID@'/>", success, STREAM_START, bind, bound, session]
    write("xmpp_engine", "registration", b"\x01" + SPLIT.join(register))
    write("xmpp_engine", "failure", b"\x00" + SPLIT.join(
        [STREAM_START, tls, proceed, STREAM_START, sasl,
         b"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>"]))
    # A network attacker's stream in the clear behind <proceed/>, in the same
    # read and in the next.
    injected = STREAM_START + sasl + success + STREAM_START + bind + bound + \
        b"<message from='bob@xmpp.test/x'><body>injected</body></message>"
    write("xmpp_engine", "injected_same_read", b"\x00" + SPLIT.join(
        [STREAM_START, tls, proceed + injected]))
    write("xmpp_engine", "injected_next_read", b"\x00" + SPLIT.join(
        [STREAM_START, tls, proceed, injected]))


def jid_seeds():
    for i, text in enumerate(["juliet@example.com/balcony", "example.com", "a.b.", "[::1]",
                              "127.0.0.1/r", "Fu\u00dfball@\u3002x.org/\u2163", "a@b@c/d/e",
                              "x\\20y@example.com"]):
        write("jid", "jid%d" % i, text)


def record_seeds():
    table = open(os.path.join(HERE, "..", "client_core", "session", "xmpp", "schema",
                              "record_table.h")).read()
    records = re.findall(r'VEMBA_RECORD\((\w+), "([^"]*)"\)', table)

    def varint(n):
        out = b""
        while True:
            b = n & 0x7F
            n >>= 7
            out += bytes([b | (0x80 if n else 0)])
            if not n:
                return out

    def field(number, kind):
        if kind == "v":
            return varint(number << 3) + b"\x01"
        if kind == "s":
            return varint(number << 3 | 2) + b"\x01x"
        if kind == "h":
            return varint(number << 3 | 2) + b"\x04\x08\x01\x10\x01"
        if kind == "b":
            return varint(number << 3 | 2) + b"\x00"
        entry = b"\x0a\x01x\x1a\x00\x20\x01\x28\x01\x30\x01\x38\x01"  # a VideoMailEntry
        return varint(number << 3 | 2) + varint(len(entry)) + entry

    for index, (name, required) in enumerate(records):
        body = b"".join(field(int(f[:-1]), f[-1]) for f in required.split())
        write("record", "%02d_%s" % (index, name), bytes([index]) + body)


def http_seeds():
    responses = [
        b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello",
        b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n"
        b"0\r\nTrailer: t\r\n\r\n",
        b"HTTP/1.0 404 Not Found\r\n\r\nuntil the close",
        b"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n",
        b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n"
        b"HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\nContent-Length: 5\r\n\r\nhello",
        b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\nX: a\x00b\r\n\r\nhello!",
    ]
    for i, response in enumerate(responses):
        write("http", "response%d" % i, bytes([3 * i + 1]) + response)


def unzip_seeds():
    for i, text in enumerate([b"", b"hello hello hello", bytes(range(256)) * 2]):
        write("unzip", "packed%d" % i, base64.b64encode(zlib.compress(text)))


def phone_seeds():
    for i, (country, number) in enumerate([("1", "6505551234"), ("44", "7911123456"),
                                           ("49", "+49 (30) 1234-5678"), ("86", "13912345678"),
                                           ("7", "9161234567")]):
        write("phone", "number%d" % i, country.encode() + SPLIT + number.encode())


def store_seeds():
    write("store", "userinfo.xml", b"\x00<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          b"<userinfo><name>Ann &amp; &lt;Bob&gt;</name><settings version=\"2\">"
          b"<autostart>true</autostart></settings><!-- c --><blob><![CDATA[x]]></blob></userinfo>")
    write("store", "vcfg.json", b"\x01{\n    \"video\": {\n        \"width\": \"640\",\n"
          b"        \"name\": \"cam \\\"one\\\"\\/\\u00e9\"\n    },\n    \"list\": [\"a\", \"b\"]\n}\n")


class Bits:
    """An H.264 RBSP written bit by bit."""

    def __init__(self):
        self.bits = []

    def u(self, n, v):
        self.bits += [(v >> i) & 1 for i in range(n - 1, -1, -1)]
        return self

    def ue(self, v):
        x = v + 1
        return self.u(x.bit_length() - 1, 0).u(x.bit_length(), x)

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)
        return self

    def nal(self, ref_idc, kind):
        self.u(1, 1).align()
        rbsp = bytes(int("".join(map(str, self.bits[i:i + 8])), 2)
                     for i in range(0, len(self.bits), 8))
        out, zeros = bytearray([(ref_idc << 5) | kind]), 0
        for b in rbsp:
            if zeros >= 2 and b <= 3:
                out.append(3)
                zeros = 0
            out.append(b)
            zeros = zeros + 1 if b == 0 else 0
        return b"\x00\x00\x00\x01" + bytes(out)


def lone_field_stream():
    """Field pictures (Main, one I_PCM macroblock each) whose partners go
    missing: an IDR top field alone, a whole pair, then a bottom field alone."""
    sps = Bits().u(8, 77).u(8, 0).u(8, 30).ue(0).ue(0).ue(0).ue(2).ue(2).u(1, 0)
    sps.ue(1).ue(0).u(1, 0).u(1, 0).u(1, 1).u(1, 0).u(1, 0)  # 2 x 1 MBs, fields
    pps = Bits().ue(0).ue(0).u(1, 0).u(1, 0).ue(0).ue(0).ue(0).u(1, 0).u(2, 0)
    pps.ue(0).ue(0).ue(0).u(1, 1).u(1, 0).u(1, 0)  # QP 26, deblocking control
    out = sps.nal(3, 7) + pps.nal(3, 8)
    fields = [(0, 0, 0, True), (1, 0, 4, False), (1, 1, 5, False), (2, 1, 9, False)]
    for frame_num, bottom, poc, idr in fields:
        w = Bits().ue(0).ue(7).ue(0).u(4, frame_num).u(1, 1).u(1, bottom)
        if idr:
            w.ue(0)
        w.u(6, poc)
        w.u(2, 0) if idr else w.u(1, 0)  # dec_ref_pic_marking
        w.ue(0).ue(1)  # slice_qp_delta 0, deblocking off
        for mb in range(2):
            w.ue(25).align()
            for i in range(384):
                w.u(8, (16 + 7 * i + 40 * mb + 30 * poc) % 240)
        out += w.nal(3, 5 if idr else 1)
    return out


def h264_seeds():
    if not shutil.which("x264") or not shutil.which("ffmpeg"):
        sys.exit("make_corpus: x264 and ffmpeg are needed for the H.264 seeds")
    with tempfile.TemporaryDirectory() as tmp:
        y4m = os.path.join(tmp, "in.y4m")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=48x32:rate=10", "-frames:v", "4", "-pix_fmt", "yuv420p",
                        y4m], check=True)
        streams = {
            "baseline": ["--profile", "baseline", "--keyint", "3"],
            "slices": ["--profile", "baseline", "--slices", "2", "--ref", "2", "--bframes", "0"],
            "main_cavlc": ["--profile", "main", "--no-cabac", "--bframes", "0", "--weightp", "2"],
            # B pictures: temporal direct with explicit P weights, spatial
            # direct with implicit B weights.
            "b_temporal": ["--profile", "high", "--no-cabac", "--bframes", "2", "--b-adapt", "0",
                           "--b-pyramid", "none", "--direct", "temporal", "--weightp", "2",
                           "--ref", "2"],
            "b_spatial": ["--profile", "high", "--no-cabac", "--bframes", "2", "--b-adapt", "0",
                          "--direct", "spatial", "--ref", "3"],
            # The same in CABAC, with 8x8 transforms and small slices.
            "b_cabac_temporal": ["--profile", "high", "--bframes", "2", "--b-adapt", "0",
                                 "--b-pyramid", "none", "--direct", "temporal", "--weightp", "2",
                                 "--ref", "2"],
            "b_cabac_spatial": ["--profile", "high", "--bframes", "2", "--b-adapt", "0",
                                "--direct", "spatial", "--ref", "3", "--slice-max-size", "120"],
            "main_cabac": ["--profile", "main", "--bframes", "0", "--weightp", "0", "--keyint",
                           "3"],
            "high_cabac": ["--profile", "high", "--bframes", "0", "--weightp", "0", "--slices",
                           "2", "--ref", "2", "--cqm", "jvt"],
        }
        # MBAFF frames over interlaced content (two fields of a 50 Hz source
        # in each frame), so that pairs of both kinds meet.
        woven = os.path.join(tmp, "woven.y4m")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=48x64:rate=50,interlace=scan=tff", "-frames:v", "3",
                        "-pix_fmt", "yuv420p", woven], check=True)
        sources = {"mbaff_cavlc": woven, "mbaff_cabac": woven, "mbaff_slices": woven}
        # More pictures in flight: B pictures others refer to (pyramid,
        # CABAC) and weighted B pictures (CAVLC), two groups of pictures.
        longer = os.path.join(tmp, "longer.y4m")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=64x48:rate=10", "-frames:v", "16", "-pix_fmt", "yuv420p",
                        longer], check=True)
        sources.update({"b_pyramid_cabac": longer, "b_weighted_cavlc": longer})
        streams["b_pyramid_cabac"] = ["--profile", "high", "--bframes", "3", "--b-adapt", "0",
                                      "--b-pyramid", "normal", "--ref", "3", "--keyint", "8"]
        streams["b_weighted_cavlc"] = ["--profile", "high", "--no-cabac", "--bframes", "2",
                                       "--b-adapt", "0", "--b-pyramid", "none", "--weightb",
                                       "--direct", "temporal", "--ref", "3", "--keyint", "8"]
        streams["mbaff_slices"] = ["--profile", "high", "--tff", "--bframes", "0", "--slices",
                                   "2", "--ref", "2"]
        streams["mbaff_cavlc"] = ["--profile", "high", "--no-cabac", "--tff", "--bframes", "1",
                                  "--b-adapt", "0", "--ref", "2"]
        streams["mbaff_cabac"] = ["--profile", "high", "--bff", "--bframes", "1", "--b-adapt",
                                  "0", "--weightp", "2", "--ref", "2"]
        for name, options in streams.items():
            out = os.path.join(tmp, name + ".264")
            subprocess.run(["x264", "--quiet", "--threads", "1", "--no-psy", "--qp", "30"] + options
                           + ["-o", out, sources.get(name, y4m)], check=True,
                           stderr=subprocess.DEVNULL)
            annexb = open(out, "rb").read()
            # The encoder's settings text (an SEI) is long and says nothing here.
            nals = [n for n in re.split(b"\x00\x00\x00\x01|\x00\x00\x01", annexb) if n]
            nals = [n for n in nals if n[0] & 0x1F != 6]
            write("h264", name + ".annexb",
                  bytes([0x40]) + b"".join(b"\x00\x00\x00\x01" + n for n in nals))
            if name == "slices":
                # The same on two worker threads (bit 7 of the first byte).
                write("h264", name + "_workers.annexb",
                      bytes([0xC0]) + b"".join(b"\x00\x00\x00\x01" + n for n in nals))
            rtp = b""
            for n in nals:
                if len(n) > 100 and n[0] & 0x1F in (1, 5):
                    # FU-A fragments (RFC 6184 5.8).
                    indicator = (n[0] & 0xE0) | 28
                    body = n[1:]
                    pieces = [body[i:i + 80] for i in range(0, len(body), 80)]
                    for i, p in enumerate(pieces):
                        header = (n[0] & 0x1F) | (0x80 if i == 0 else 0) | \
                            (0x40 if i == len(pieces) - 1 else 0)
                        unit = bytes([indicator, header]) + p
                        rtp += len(unit).to_bytes(2, "big") + unit
                else:
                    rtp += len(n).to_bytes(2, "big") + n
            write("h264", name + ".rtp", b"\x01" + rtp)
            if name == "mbaff_slices":
                # The last slice of the second picture lost: a damaged MBAFF
                # frame stored as it is (history concealment, bits 1-3 = 1).
                starts = [i for i, n in enumerate(nals)
                          if n[0] & 0x1F in (1, 5) and len(n) > 1 and n[1] & 0x80]
                lost = starts[2] - 1
                kept = [n for i, n in enumerate(nals) if i != lost]
                write("h264", "mbaff_lost_slice.annexb",
                      bytes([0x42]) + b"".join(b"\x00\x00\x00\x01" + n for n in kept))
        # A weighted B pyramid in CAVLC with x264's rate control and
        # psychovisual settings: its reference B pictures lean on implicit
        # weights of pictures still waiting for output (the threads test
        # puts a frame_num gap before one).
        mandel = os.path.join(tmp, "mandelbrot.y4m")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        "mandelbrot=size=176x144:rate=10", "-frames:v", "10", "-pix_fmt",
                        "yuv420p", mandel], check=True)
        out = os.path.join(tmp, "b_pyramid_weighted_cavlc.264")
        subprocess.run(["x264", "--quiet", "--threads", "1", "--crf", "23", "--profile", "high",
                        "--no-cabac", "--bframes", "2", "--b-pyramid", "normal", "--weightb",
                        "--direct", "spatial", "--ref", "3", "--keyint", "12", "-o", out, mandel],
                       check=True, stderr=subprocess.DEVNULL)
        coded = open(out, "rb").read()
        nals = [n for n in re.split(b"\x00\x00\x00\x01|\x00\x00\x01", coded) if n]
        write("h264", "b_pyramid_weighted_cavlc.annexb", bytes([0x40]) + b"".join(
            b"\x00\x00\x00\x01" + n for n in nals if n[0] & 0x1F != 6))
        write("h264", "field_lone.annexb", bytes([0x42]) + lone_field_stream())
        # Field pairs of our encoder, top field first in CAVLC and bottom
        # field first in CABAC with 8x8 transforms; its macroblock-adaptive
        # frames.
        h264enc = os.environ.get("H264ENC", os.path.join(HERE, "..", "build", "video_codec",
                                                         "encoder", "tools", "h264enc"))
        if not os.access(h264enc, os.X_OK):
            sys.exit("make_corpus: the built h264enc is needed for the field seeds (H264ENC=path)")
        raw = os.path.join(tmp, "woven.yuv")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=64x64:rate=50,interlace=scan=tff", "-frames:v", "3",
                        "-pix_fmt", "yuv420p", "-f", "rawvideo", raw], check=True)
        fields = {"field_pairs_top_cavlc": ["profile_idc=77", "interlace_mode=1", "me.max_refs=2"],
                  "field_pairs_bottom_cabac": ["profile_idc=100", "interlace_mode=2", "sym_mode=1",
                                               "frext.transform8x8=1"],
                  "mbaff_frame_pairs_cabac": ["profile_idc=77", "interlace_mode=3", "sym_mode=1"],
                  "field_pairs_b_cabac": ["profile_idc=77", "interlace_mode=1", "sym_mode=1",
                                          "gop.bframes=1"],
                  "mbaff_b_spatial_cavlc": ["profile_idc=77", "interlace_mode=3", "gop.bframes=1",
                                            "direct_mode=1"]}
        for name, sets in fields.items():
            out = os.path.join(tmp, name + ".264")
            args = [h264enc, "--size", "64x64", "--kbps", "200"]
            for s in sets + ["error_resilience.enable=0"]:
                args += ["--set", s]
            subprocess.run(args + [raw, out], check=True, stdout=subprocess.DEVNULL)
            write("h264", name + ".annexb", bytes([0x40]) + open(out, "rb").read())


def stun(msg_type, attributes, key=None, fingerprint=True, transaction=b"\x01" * 12):
    """A STUN message (RFC 5389) with MESSAGE-INTEGRITY under `key` and FINGERPRINT."""
    body = b""
    for kind, value in attributes:
        body += kind.to_bytes(2, "big") + len(value).to_bytes(2, "big") + value
        body += b"\x00" * (-len(value) % 4)

    def header(length):
        return msg_type.to_bytes(2, "big") + length.to_bytes(2, "big") + \
            b"\x21\x12\xa4\x42" + transaction

    if key is not None:
        import hmac
        mac = hmac.new(key, header(len(body) + 24) + body, "sha1").digest()
        body += b"\x00\x08\x00\x14" + mac
    if fingerprint:
        crc = (zlib.crc32(header(len(body) + 8) + body) ^ 0x5354554E) & 0xFFFFFFFF
        body += b"\x80\x28\x00\x04" + crc.to_bytes(4, "big")
    return header(len(body)) + body


def ice_seeds():
    """Records for fuzz/ice.cpp: flags (bit 0 relay, bits 1-2 sender), length, bytes."""
    def record(flags, data):
        return bytes([flags]) + len(data).to_bytes(2, "big") + data

    def check(username, key, use_candidate=True, controlling=True):
        attributes = [(0x0024, b"\x6e\xff\xff\xff"),
                      (0x802A if controlling else 0x8029, b"\x00" * 7 + b"\x05")]
        if use_candidate:
            attributes.append((0x0025, b""))
        attributes.append((0x0006, username))
        return stun(0x0001, attributes, key)

    good = check(b"fuzz:peer", b"fuzzpassword")
    xor_mapped = b"\x00\x01" + (9 ^ 0x2112).to_bytes(2, "big") + \
        (0x7F000001 ^ 0x2112A442).to_bytes(4, "big")
    seeds = {
        "check_from_peer": record(0, good) + record(0, b"media payload"),
        "check_from_stranger": record(2, good) + record(2, b"\x80\x60payload"),
        "check_through_relay": record(1, good) + record(1, b"relayed payload"),
        "wrong_password": record(4, check(b"fuzz:peer", b"not-the-password")) + record(4, b"x"),
        "wrong_user": record(6, check(b"zzzz:peer", b"fuzzpassword")) + record(6, b"x"),
        "unsigned_check": record(2, check(b"fuzz:peer", None)),
        "role_conflict": record(0, check(b"fuzz:peer", b"fuzzpassword", False, False)),
        "indication": record(0, stun(0x0011, [])),
        "stray_answer": record(0, stun(0x0101, [(0x0020, xor_mapped)], b"peerpassword")),
        "error_answer": record(0, stun(0x0111, [(0x0009, b"\x00\x00\x04\x07Role Conflict")])),
        "truncated": record(0, good[:37]) + record(3, good[:20]),
    }
    for name, data in seeds.items():
        write("ice", name, data)


def varint(n):
    out = b""
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte])


def field(number, value):
    """A protocol-buffer field: an int (varint) or bytes (length-delimited)."""
    if isinstance(value, int):
        return varint(number << 3) + varint(value & 0xFFFFFFFFFFFFFFFF)
    return varint(number << 3 | 2) + varint(len(value)) + value


def qc_header(packet_type, length, timestamp, sequence):
    return (packet_type << 12 | length).to_bytes(2, "little") + timestamp.to_bytes(2, "little") + \
        sequence.to_bytes(2, "little")


def qc_receive_seeds():
    """fuzz/qc_receive.cpp: records of kind (0 media, 1 feedback, 2 request, 3 time), length,
    bytes."""
    def record(kind, data):
        return bytes([kind]) + len(data).to_bytes(2, "big") + data

    def entry(packet_type, sequence, payload):
        return qc_header(packet_type, len(payload), sequence * 20, sequence) + payload

    def report(packet_type, last_seq, lost):
        return field(1, packet_type) + field(2, last_seq * 20) + field(3, last_seq) + \
            field(4, last_seq) + field(5, last_seq * 100) + field(6, lost)

    video = [entry(2, n, bytes([0x80, 96, 0, n]) + b"v" * 40) for n in range(1, 6)]
    feedback = field(1, 1) + field(2, 1) + field(5, 64000) + field(6, 120) + \
        field(10, report(2, 5, 0)[:-2] + field(6, 0)) + field(11, report(2, 4, 1)) + field(12, 5)
    write("qc_receive", "media_with_gap",
          record(0, entry(1, 1, b"a" * 20) + entry(1, 2, b"b" * 20)) +
          record(0, video[0] + video[1] + video[3]) + record(3, b"\x40") +
          record(0, video[4] + entry(1, 4, b"d" * 20)) + record(3, b"\x40"))
    write("qc_receive", "feedback_and_time",
          record(1, feedback) + record(3, b"\x3f") +
          record(1, field(1, 2) + field(2, 2) + field(5, 0xFFFFFFFF) + field(6, 0xFFFFFFF0)) +
          record(3, b"\x3f"))
    write("qc_receive", "requests",
          record(2, field(1, 2) + field(3, 1) + field(3, 2)) +
          record(2, field(1, 9) + field(3, 1 << 40)) + record(3, b"\x10"))
    def fixed(number, value):
        return varint(number << 3 | 5) + (value & 0xFFFFFFFF).to_bytes(4, "little")

    def bandwidth_probe(packet_id, count=3, size=1000):
        return fixed(1, 77) + fixed(2, packet_id) + fixed(3, count) + fixed(4, size)

    write("qc_receive", "probes",
          record(4, b"") + record(5, field(2, 50000) + field(3, 10)) +
          record(7, field(1, 1234)) +
          b"".join(record(6, bandwidth_probe(n)) + record(3, b"\x05") for n in (1, 2, 3)))
    write("qc_receive", "broken_datagrams",
          record(0, video[0][:10]) + record(0, b"\x01") + record(0, video[1] + b"\x00\x20"))


def qos_seeds():
    """fuzz/qos.cpp: 0 header, 1 FEC group and raw FEC payloads, 2 feedback messages."""
    write("qos", "header", b"\x00" + qc_header(2, 1200, 0x1234, 0xFFFE))
    packets = b"".join(bytes([n]) + bytes(range(n)) for n in (0, 1, 7, 40, 120, 255))
    write("qos", "fec_group", b"\x01" + b"\x02" + packets)
    # A raw FEC payload: the list (length byte, first number, differences),
    # then the XOR of headers and payloads.
    raw = bytes([3, 100, 1]) + b"\x00" * 6 + b"xor of payloads"
    write("qos", "fec_raw", b"\x01" + b"\x00" + bytes([5]) + b"hello" + b"\xff" + raw)
    sender_report = field(1, 7) + field(2, 1000) + field(3, 900)
    feedback = field(1, 12) + field(2, 11) + field(4, 500000) + field(6, 80) + \
        field(10, sender_report) + field(12, 5)
    write("qos", "feedback", b"\x02" + b"\x00" + feedback)
    retransmit = field(1, 2) + field(3, 100) + field(3, 101)
    write("qos", "retransmit", b"\x02" + b"\x01" + retransmit)


def rtp(sequence, timestamp, payload, marker=False, ssrc=0x01020304, payload_type=96):
    return bytes([0x80, (0x80 if marker else 0) | payload_type]) + \
        sequence.to_bytes(2, "big") + timestamp.to_bytes(4, "big") + ssrc.to_bytes(4, "big") + payload


def video_receive_seeds():
    """fuzz/video_receive.cpp: records of flags, 16-bit length and bytes."""
    def record(flags, data):
        return bytes([flags]) + len(data).to_bytes(2, "big") + data

    sps = b"\x67\x42\xc0\x1e\xda\x02\x80\xbf\xe5\x84"
    pps = b"\x68\xce\x3c\x80"
    idr = b"\x65\x88\x84" + bytes(range(60))
    fu = [b"\x7c\x85" + bytes(range(40)), b"\x7c\x05" + bytes(range(40, 80)),
          b"\x7c\x45" + bytes(range(80, 100))]
    in_order = [rtp(65533, 9000, sps), rtp(65534, 9000, pps), rtp(65535, 9000, idr, True)] + \
        [rtp(i, 12000, p, i == 2) for i, p in enumerate(fu)]
    write("video_receive", "in_order", b"".join(record(1, p) for p in in_order))
    shuffled = [in_order[i] for i in (1, 0, 2, 4, 3, 5)]
    write("video_receive", "reordered_and_late",
          b"".join(record(1, p) for p in shuffled) + record(15, rtp(7, 15000, idr)) +
          record(0, in_order[0]))
    write("video_receive", "control_texts",
          record(16, b"PacketLoss 7 9000\x00") + record(16, b"ChannelChange 305419896 1\x00") +
          record(16, b"PacketLossy 1") + record(0, in_order[0]))


def audio_seeds():
    """fuzz/audio.cpp: 0 grouping and a datagram, 1 one RTP packet, 2 received packets."""
    payloads = b"".join(bytes([n]) + bytes([n]) * n for n in (20, 20, 38, 1, 0, 244, 20, 20))
    header = rtp(1000, 0xFFFFF000, b"", ssrc=0x11223344, payload_type=97)
    table = bytes([20, 0, 0x61, 20, 1, 0x61, 0, 0, 0, 0, 0, 0, 0, 0, 0])
    write("audio", "grouping", b"\x00" + payloads + b"\xff" + header + table + b"a" * 20 + b"b" * 20)
    extension = b"\x90\x61\x00\x01\x00\x00\x00\x10\x00\x00\x00\x01\xbe\xde\x00\x01abcdpayload"
    write("audio", "rtp_extension", b"\x01" + extension)
    padded = rtp(5, 160, b"payload\x00\x00\x03")
    write("audio", "rtp_padding", b"\x01" + bytes([0xA0]) + padded[1:])  # padding bit set
    frames = b"".join(len(p).to_bytes(2, "big") + p for p in
                      [rtp(i, 160 * i, bytes([0x1e, 0x9d, 0x5c] * 6 + [i]), ssrc=0x1234,
                           payload_type=97) for i in range(1, 12)])
    write("audio", "stream", b"\x02" + frames)


def candidate_record(comp_id=1, family=2, count=2):
    """A candidate description's record: `count` candidates on 127.0.0.1."""
    def address(port, ip):
        return field(1, family) + \
            field(2, field(1, family) + field(2, port) + field(3, ip) + field(4, b"\0" * 8))

    def candidate(kind, port, prio):
        return field(1, kind) + field(2, 0) + field(3, comp_id) + field(4, 0) + \
            field(5, 65535) + field(6, b"f%d" % kind) + field(7, prio) + \
            field(8, address(port, 0x0100007F)) + field(9, address(port, 0x0100007F)) + \
            field(10, address(0, 0))

    kinds = [(0, 0x4000, 2130706431), (1, 0x4100, 1694498815)]
    return field(1, b"ufrg") + field(2, b"password-of-peer") + \
        b"".join(field(3, candidate(*kinds[n % 2])) for n in range(count))


def ice_record_seeds():
    """fuzz/ice_record.cpp: the record's bytes."""
    record = candidate_record()
    write("ice_record", "two_candidates", record)
    write("ice_record", "wide_values", candidate_record(comp_id=257, family=10))
    write("ice_record", "nine_candidates", candidate_record(count=9))
    write("ice_record", "missing_fragment", record[6:])
    write("ice_record", "truncated", record[:-5])


def nat_type_seeds():
    """fuzz/nat_type.cpp: records of flags, length and a datagram from a server port."""
    def response(port, attribute_type=0x0001):
        attribute = attribute_type.to_bytes(2, "big") + b"\x00\x08\x00\x01" + \
            port.to_bytes(2, "big") + bytes([192, 0, 2, 9])
        return b"\x01\x01\x00\x0c" + b"\0" * 16 + attribute

    def records(*datagrams):
        return b"".join(bytes([flags, len(d)]) + d for flags, d in datagrams)

    write("nat_type", "symmetric", records((2, response(40000)), (3, response(40001))))
    write("nat_type", "same_port", records((3, response(40000)), (2, response(40000))))
    write("nat_type", "one_port_twice", records((2, response(40000)), (2, response(40002))))
    write("nat_type", "zero_then_ports",
          records((2, response(0)), (3, response(7)), (2, response(9))))
    write("nat_type", "crossed_ids", records((6, response(5)), (7, response(6))))
    write("nat_type", "strangers",
          records((0, response(5)), (3, response(6, 0x0004)), (1, b"junk"), (3, response(6)[:27])))


def symm_nat_seeds():
    """fuzz/symm_nat.cpp: the peer's mapped-address message (port, IPv4), also
    read as a probe packet (a 16-bit type, then for data a channel packet)."""
    def mapped(port, ip):
        return port.to_bytes(2, "big") + bytes(ip)

    write("symm_nat", "address", mapped(40000, [192, 0, 2, 9]))
    write("symm_nat", "short", mapped(40000, [192, 0, 2]))
    write("symm_nat", "address_0", mapped(40000, [0, 0, 0, 0]))
    write("symm_nat", "port_0", mapped(0, [192, 0, 2, 9]))
    write("symm_nat", "trailing", mapped(1, [255, 255, 255, 255]) + b"\x00\x01")
    write("symm_nat", "detect", b"\xf0\x01")
    write("symm_nat", "detect_response", b"\xf0\x02")
    write("symm_nat", "data", b"\xf0\x03thello")
    write("symm_nat", "unknown_probe", b"\xf0\x04tignored")
    write("symm_nat", "one_byte", b"\xf0")


def user_info_seeds():
    """fuzz/user_info.cpp: the user-info file's text."""
    head = b'<?xml version="1.0" encoding="utf-8"?>\n'
    write("user_info", "stored", head +
          b"<username>me</username><registered>true</registered>"
          b"<AddressBookSyncType>0</AddressBookSyncType><addressbookstore>false</addressbookstore>"
          b"<devicetoken>tok</devicetoken><devicetokentype>2</devicetokentype>"
          b"<log_report_time>1700000000</log_report_time>")
    write("user_info", "unreadable", head +
          b"<registered>yes</registered><AddressBookSyncType>x</AddressBookSyncType>"
          b"<addressbookstore>maybe</addressbookstore><devicetokentype>abc</devicetokentype>"
          b"<log_report_time>12x</log_report_time>")
    write("user_info", "out_of_range", head +
          b"<AddressBookSyncType>2147483648</AddressBookSyncType>"
          b"<devicetokentype>4</devicetokentype><log_report_time>-9223372036854775809"
          b"</log_report_time>")
    write("user_info", "signs", head +
          b"<AddressBookSyncType> +7</AddressBookSyncType><devicetokentype>-1</devicetokentype>"
          b"<devicetokentype>3</devicetokentype><submitregistration>1</submitregistration>")
    write("user_info", "empty_type", head + b"<devicetokentype></devicetokentype>")


def stun_seeds():
    """fuzz/stun.cpp: 0 a STUN message, 1 a classic Binding response, 2 a candidate
    description."""
    xor_mapped = b"\x00\x01" + (40000 ^ 0x2112).to_bytes(2, "big") + \
        (0xC6120105 ^ 0x2112A442).to_bytes(4, "big")
    write("stun", "binding_response",
          b"\x00" + stun(0x0101, [(0x0020, xor_mapped), (0x8022, b"fuzz server")], b"key"))
    write("stun", "allocate_response",
          b"\x00" + stun(0x0103, [(0x0016, xor_mapped), (0x0020, xor_mapped),
                                  (0x000D, b"\x00\x00\x02\x58"), (0x7F01, b"unknown")]))
    write("stun", "error_response",
          b"\x00" + stun(0x0113, [(0x0009, b"\x00\x00\x04\x01Unauthorized"),
                                  (0x0014, b"realm"), (0x0015, b"nonce")], fingerprint=False))
    classic = (0x0101).to_bytes(2, "big") + (12).to_bytes(2, "big") + bytes(range(16)) + \
        b"\x00\x01\x00\x08\x00\x01\x9c\x40\xc6\x12\x01\x05"
    write("stun", "classic_response", b"\x01" + classic)
    write("stun", "classic_truncated", b"\x01" + classic[:-3])

    write("stun", "candidates", b"\x02" + base64.b64encode(zlib.compress(candidate_record())))


def channel_seeds():
    """fuzz/channel.cpp: packets separated by 0xFF 0xFE."""
    envelope = lambda kind, n, payload: bytes([0xFF, kind, n >> 8, n & 0xFF]) + payload
    packets = [b"\x00", b"\x07typed payload", envelope(7, 1, b"once"), envelope(7, 1, b"once"),
               envelope(9, 2, b""), b"\xff\x01"]
    write("channel", "typed_and_envelopes", b"\xff\xfe".join(packets))
    write("channel", "many_ids", b"\xff\xfe".join(envelope(7, n, b"x") for n in range(250)) +
          b"\xff\xfe" + envelope(7, 3, b"again") + b"\xff\xfe" + envelope(7, 240, b"copy"))


def framing_seeds():
    """fuzz/framing.cpp: reader byte, piece size, then the peer's bytes."""
    packets = [b"hello", b"", b"x" * 300]
    network = b"".join(len(p).to_bytes(4, "big") + p for p in packets)
    host = b"".join(len(p).to_bytes(4, "little") + p for p in packets)
    write("framing", "network_order", b"\x00\x07" + network + b"\x00\x00\x40\x00")
    write("framing", "host_order", b"\x01\xff" + host + b"\x00\x01")
    relayed = [b"\x7f\x00\x00\x01\x0d\x96stun response", b"\x0a\x00",
               b"\xc6\x12\x01\x05\x9c\x40" + bytes(range(200))]
    write("framing", "relay", b"\x02\x03" +
          b"".join(len(p).to_bytes(4, "little") + p for p in relayed))


def smtp_seeds():
    """fuzz/smtp.cpp: piece size, then the server's bytes."""
    dialogue = (b"220 mail.test ESMTP\r\n250-mail.test\r\n250-STARTTLS\r\n250-AUTH LOGIN\r\n"
                b"250 HELP\r\n334 VXNlcm5hbWU6\r\n235 ok\r\n250 ok\r\n354 go\r\n221 bye\r\n")
    write("smtp", "dialogue", b"\x02" + dialogue)
    write("smtp", "odd_lines", b"\x00" + b"220\n25\r\nxyz oops\r\n250-a\n250-b\n" + b"x" * 300)
    write("smtp", "many_lines", b"\x10" + b"250-line\r\n" * 120 + b"250 end\r\n")


def smtp_dialogue_seeds():
    """fuzz/smtp_dialogue.cpp: all the server sends in one dialogue."""
    replies = [b"220 mail.test ESMTP\r\n", b"250-mail.test\r\n250-AUTH LOGIN\r\n250 HELP\r\n",
               b"334 VXNlcm5hbWU6\r\n", b"334 UGFzc3dvcmQ6\r\n", b"235 ok\r\n",
               b"250 ok\r\n", b"250 ok\r\n", b"354 go\r\n", b"250 queued\r\n",
               b"221 bye\r\n"]
    write("smtp_dialogue", "sent", b"".join(replies))
    write("smtp_dialogue", "challenges", b"".join(replies[:4] + [b"334 more\r\n"] * 3 +
                                                  replies[4:]))
    write("smtp_dialogue", "bad_password", b"".join(replies[:4]) + b"535 no\r\n")
    write("smtp_dialogue", "recipient_251", b"".join(replies[:6]) + b"251 later\r\n" +
          b"".join(replies[7:]))
    write("smtp_dialogue", "refused_data", b"".join(replies[:7]) + b"554 no\r\n")
    write("smtp_dialogue", "starttls", replies[0] + b"250-mail.test\r\n250 STARTTLS\r\n" +
          b"220 go ahead\r\n")
    write("smtp_dialogue", "cut", b"".join(replies[:5]) + b"250-o")
    write("smtp_dialogue", "long_line", replies[0] + b"250-" + b"x" * 10300)


def local_peer_seeds():
    """fuzz/local_peer.cpp: piece size, then a later start's bytes."""
    def message(text, count=None):
        units = text.encode("utf-16-be")
        return (len(units) if count is None else count).to_bytes(4, "big") + units

    write("local_peer", "whole", b"\xff" + message("vemba://call?jid=a@b.test"))
    write("local_peer", "pieces", b"\x02" + message("\u00e9t\u00e9 \U0001f600") + b"tail")
    write("local_peer", "cut_short", b"\x03" + message("abc", 10))
    write("local_peer", "odd", b"\x00" + message("ab", 3))
    write("local_peer", "too_long", b"\x10" + (65538).to_bytes(4, "big") + b"\0x" * 8)
    write("local_peer", "empty", b"\x00" + message(""))


def codesign_seeds():
    """fuzz/codesign.cpp: a trusted root (16-bit length, PEM), then the installer."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([os.path.join(HERE, "..", "platform", "codesign", "make_test_pki.sh"), folder],
                       check=True, stdout=subprocess.DEVNULL)
        payload = os.path.join(folder, "payload")
        with open(payload, "wb") as f:
            f.write(b"#!/bin/sh\necho installer\n" + bytes(range(256)))
        root = open(os.path.join(folder, "root.pem"), "rb").read()
        for signer in ("mirelta", "other", "untrusted", "no_code_signing"):
            signed = os.path.join(folder, signer + ".signed")
            subprocess.run([os.path.join(HERE, "..", "tools", "sign-installer.sh"),
                            os.path.join(folder, signer + ".pem"),
                            os.path.join(folder, signer + ".key"), "9.0.0", payload, signed],
                           check=True)
            data = open(signed, "rb").read()
            write("codesign", signer, len(root).to_bytes(2, "big") + root + data)
        write("codesign", "no_trailer", len(root).to_bytes(2, "big") + root + b"payload only")


def jingle_seeds():
    """fuzz/jingle.cpp: stanzas separated by 0xFF."""
    def session(kind, body, sid="42", frm="peer@vemba.test/phone", attrs=""):
        return ("<iq xmlns='jabber:client' type='set' id='peer-iq' from='%s' "
                "to='me@vemba.test/desk'><session xmlns='http://www.google.com/session' "
                "type='%s' id='%s' initiator='peer@vemba.test/phone'%s>%s</session></iq>"
                % (frm, kind, sid, attrs, body)).encode()
    description = ("<description xmlns='http://www.google.com/session/phone'>"
                   "<payload-type id='1' name='PCMU' clockrate='10'/></description>"
                   "<video-description xmlns='http://www.vemba.com/video' "
                   "xmlns:v='http://www.vemba.com/video' v:action='start' v:codecs='H264' "
                   "v:sender='peer'/><transport xmlns='http://www.vemba.com/transport' "
                   "xmlns:t='http://www.vemba.com/transport' t:candidates='peer-list'/>")
    stanzas = [session("initiate", description), session("info", "<x/>"),
               session("modify", description), b"<iq xmlns='jabber:client' type='result' id='1'/>",
               session("terminate", "<reason>decline</reason>")]
    write("jingle", "call", b"\xff".join(stanzas))
    # A call id one byte longer than the longest taken from a peer, then one
    # of the longest.
    write("jingle", "long_call_id", b"\xff".join([
        session("initiate", description, "43", attrs=" call_id='%s'" % ("7" * 65)),
        session("initiate", description, "44", attrs=" call_id='%s'" % ("7" * 64))]))
    write("jingle", "strays", b"\xff".join([session("accept", description, "7"),
                                             session("reject", "", "8"),
                                             b"<iq xmlns='jabber:client' type='error' id='2'>"
                                             b"<error type='cancel'/></iq>"]))


def video_mail_seeds():
    """fuzz/video_mail.cpp: request, status less 100, error flag, body."""
    listing = (b'{"available_space": 1000, "used_space": 10, "video_mails": [{"video_mail_id": "v1",'
               b' "url": "http://vm/1", "caller": {"account_id": "a", "first_name": "A"},'
               b' "duration": 5, "size": 100, "time_created": 1, "time_uploaded": 2,'
               b' "read": true}]}')
    write("video_mail", "list", b"\x00\x00\x00" + listing)
    write("video_mail", "list_not_found", b"\x00\xa4\x00" + listing)
    write("video_mail", "play", b"\x01\x00\x00" + b'{"url": "http://vm/download/v1"}')
    write("video_mail", "upload_token",
          b"\x02\x00\x00" + b'{"url": "http://vm/up", "video_mail_id": "v9"}')
    write("video_mail", "resume", b"\x03\x00\x00" + b'{"url": "http://vm/up", "resume_position": 77}')
    write("video_mail", "broken", b"\x00\x00\x01" + b'{"video_mails": [')


def stores_seeds():
    """fuzz/stores.cpp: 0 call log text, 1 contact book bytes."""
    entry = field(1, b"acc") + field(2, b"Bob B") + field(5, 2) + field(6, 1700000000) + \
        field(7, 61) + field(9, b"Bob") + field(10, b"B") + field(11, b"bob@vemba.test/r") + \
        field(12, b"c1")
    write("stores", "call_log", b"\x00" + base64.b64encode(field(1, entry) + field(1, entry)))
    write("stores", "call_log_damaged", b"\x00" + base64.b64encode(field(1, entry)[:-3]))
    phone = field(1, b"44") + field(2, b"7700900123") + field(3, 1)
    item = field(1, b"Ann") + field(2, b"Lee") + field(3, b"acc-1") + field(4, b"ann@x.org") + \
        field(5, phone) + field(6, 12) + field(7, 1)
    write("stores", "contacts", b"\x01" + field(1, item) + field(1, item.replace(b"acc-1", b"acc-2")))
    write("stores", "contacts_damaged", b"\x01" + field(1, item) + field(1, item)[:-2])


def push_seeds():
    """fuzz/push.cpp: 0 one body, 1 bodies of the link (16-bit length each)."""
    response = field(1, 1) + field(2, 0) + field(3, 5)
    address = field(1, 0) + field(2, b"bob")
    notification = field(1, b"n-1") + field(2, 1) + field(3, b"call") + field(4, 7) + \
        field(7, address) + field(8, address)
    bodies = [b"\x00\x01" + response, b"\x00\x02" + notification, b"\x00\x02\x0a",
              b"\x00\x09unknown", b"\x00"]
    write("push", "response_body", b"\x00" + bodies[0])
    write("push", "notification_body", b"\x00" + bodies[1])
    write("push", "link", b"\x01" + b"".join(len(b).to_bytes(2, "big") + b for b in bodies))


def service_seeds():
    """fuzz/service.cpp: stanzas separated by 0xFF."""
    def iq(attrs, body):
        return ("<iq xmlns='jabber:client' %s>%s</iq>" % (attrs, body)).encode()
    ns = "xmlns='xmpp:iq:vemba:1'"
    stanzas = [
        iq("type='result' to='@SELF@'", "<vemba_validation %s account_id='a1' timestamp='7'/>" % ns),
        iq("type='result' from='@DOMAIN@'", "<vemba_registration %s status='ok'/>" % ns),
        iq("type='result' from='eve@vemba.example/r'", "<vemba_validation %s/>" % ns),
        iq("type='result' from='@BARE@'",
           "<call_log %s><call peerid='b@vemba.example/p' accountid='known' call_type='2' "
           "starttime='1700000000' duration='61' callid='c1'/></call_log>" % ns),
        iq("type='result' to='@SELF@'",
           "<address_book_sync %s type='linked' next_offset='40' version='3' request_id='7'>"
           "<contacts %s><contact first_name='A' last_name='B' account_id='1'>"
           "<email>a@x.org</email><phone_number country_code='44' subscriber_number='555'/>"
           "</contact></contacts></address_book_sync>" % (ns, ns)),
        iq("type='result' to='@SELF@'",
           "<dynamic_cfg %s><turnserver turnserver='relay.test' turnauth='u:p'/></dynamic_cfg>" % ns),
        iq("type='result' id='f#1' to='@SELF@'",
           "<filter_account %s><c account_id='u1' hash='h1'/></filter_account>" % ns),
        iq("type='result' from='mallory@vemba.example/x' to='@SELF@'",
           "<dynamic_cfg %s><turnserver turnserver='evil' turnauth='x'/></dynamic_cfg>" % ns),
        iq("type='result'", "<contact_search %s><contact account_id='known' first_name='C'/>"
           "</contact_search>" % ns),
        iq("type='result'", "<unread_missed_call_number %s>3</unread_missed_call_number>" % ns),
    ]
    write("service", "replies", b"\xff".join(stanzas))


def config_seeds():
    """fuzz/config.cpp: 0 configuration JSON, 1 a log-control URI."""
    write("config", "configuration",
          b'\x00{"jabber": {"server": "127.0.0.1", "port": "5222", "ca_file": ""},'
          b' "log_mail": {"port": "x25", "server": "mail"}, "contact": {"resolve_type": "2"},'
          b' "flag": "true", "list": [1, 2]}')
    for i, uri in enumerate([b"vemba://logenable/q?all=debug&network=trace",
                             b"vemba://logenable/q?writer=/tmp/x&all=trace",
                             b"vemba://logsend/q?email=someone@example.org",
                             b"vemba://logdisable", b"vemba://logenable/q?nosuchmodule=info"]):
        write("config", "uri%d" % i, b"\x01" + uri)


def settings_seeds():
    """fuzz/settings.cpp: videoenc, videodec, dynamic_idr, then numbers."""
    write("settings", "choices", SPLIT.join([b"2", b"1,2", b"1", b"7", b"500", b"120",
                                             b"10000", b"3"]))
    write("settings", "refused", SPLIT.join([b"1x", b" 2", b"4294967298", b"-0", b"0",
                                             b"-1", b"99999999999", b"+5", b"0x10"]))


def urls_seeds():
    """fuzz/urls.cpp: 0 a URL, a header name and value; 1 a relay server text."""
    for i, url in enumerate([b"http://update.example.org/vemba/version.xml",
                             b"HTTP://user:pw@10.0.0.1:8080/a?b=c#d", b"http://h:0/",
                             b"http://h/a b", b"https://secure.example.org/"]):
        write("urls", "url%d" % i, b"\x00" + SPLIT.join([url, b"X-Vemba", b"1"]))
    for i, relay in enumerate([b"turn.example.org", b"10.0.0.1:3478,10.0.0.2:443",
                               b"10.0.0.1:70000,10.0.0.2:443", b"10.0.0.1:3478,10.0.0.2:0x1"]):
        write("urls", "relay%d" % i, b"\x01" + relay)


def presence_seeds():
    """fuzz/presence.cpp: stanzas (or version texts) separated by 0xFF."""
    write("presence", "statuses", SPLIT.join([
        b"<presence from='bob@vemba.example/phone' vemba_version='1.6.14117'>"
        b"<status>\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80</status></presence>",
        b"<presence from='bob@vemba.example/phone' vemba_version='1.4.DEV'><status/></presence>",
        b"<presence from='bob@vemba.example/phone' type='unavailable'/>",
        b"<presence vemba_version='99999999999999999999.6.1'><status>" + b"\xe2\x82\xac" * 120
        + b"</status></presence>",
        b"1.5.x", b"666666.8888888.1"]))
    write("presence", "roster", SPLIT.join([
        b"<iq type='result' to='@SELF@' id='r1'><query xmlns='jabber:iq:roster'>"
        b"<item jid='carol@vemba.example' subscription='both' name='Carol'/>"
        b"<item jid='@@' subscription='both'/></query></iq>",
        b"<presence type='subscribe' from='dave@vemba.example' to='@SELF@'/>",
        b"<presence type='subscribe' from='dave@vemba.example' to='@SELF@'/>",
        b"<presence type='subscribe' from='carol@vemba.example' to='@SELF@'/>",
        b"<presence type='subscribed' from='erin@vemba.example/x' to='@SELF@'/>",
        b"<presence type='remove' from='erin@vemba.example'/>"]))


def version_document_seeds():
    """fuzz/version_document.cpp: a version, an address, then bodies."""
    write("version_document", "texts", SPLIT.join([
        b"1.7.15000", b"http://update.example.org/vemba-1.7.exe?a=1&b=<2>",
        b"<?xml version='1.0'?><vemba><version>1.7.&#49;5000</version>"
        b"<url>http://h/&amp;x</url></vemba>",
        b"<vemba><version>1.7<!-- c -->.1</version><url><![CDATA[http://h/]]></url></vemba>",
        b"<vemba><version>1.7.1</version>", b"<!DOCTYPE v [<!ENTITY e 'x'>]><v>&e;</v>"]))


def caller_check_seeds():
    """fuzz/caller_check.cpp: sender, claim, the service's domain, listed devices."""
    def seed(name, sender, claim, domain=b"vemba.test", devices=()):
        write("caller_check", name, SPLIT.join([sender, claim, domain] + list(devices)))
    seed("no_claim", b"ann@vemba.test/phone", b"")
    seed("own_name", b"ann@vemba.test/phone", b"ann")
    seed("own_address", b"ann@vemba.test/phone", b"ann@vemba.test/desk")
    seed("other_address", b"ann@vemba.test/phone", b"bob@vemba.test")
    seed("device_id", b"ann@vemba.test/phone", b"0123456789abcdef0123456789abcdef")
    seed("account_listed", b"ann@vemba.test/phone", b"acct-7", devices=[b"bob", b"ann"])
    seed("account_elsewhere", b"ann@elsewhere.example/phone", b"acct-7", devices=[b"ann"])
    seed("no_user", b"vemba.test/phone", b"acct-7", devices=[b""])
    seed("bad_sender", b"a@b@c", b"a@b")


def peer_name_seeds():
    """fuzz/peer_name.cpp: what the service vouches for, the caller's own name."""
    def seed(name, vouched, chosen):
        write("peer_name", name, SPLIT.join([vouched.encode(), chosen.encode("utf-8", "surrogatepass")]))
    seed("contact_name", "p12@vemba.test", "Ada Lovelace")
    seed("reversed", "p12@vemba.test", "\u202eecalevol adA")
    seed("zero_width", "p12@vemba.test", "A\u200bda\u200d \u2060Lovelace\ufeff")
    seed("joiners_only", "p12@vemba.test", "\u200d\u200d")
    seed("homoglyph", "6505550100", "\u0410da Lovelace (+1 650 555 0100)")
    seed("markup", "p12@vemba.test", "<img src=/dev/zero><b>x</b>&amp;<br>")
    seed("padding", "", "   Ada\u3000\u00a0Lovelace   ")
    seed("second_line", "p12@vemba.test", "Ada\nLovelace")
    seed("marks", "p12@vemba.test", "\u0301Zoe\u0301\u0302 \u0303")
    seed("pushed_call", "bob@vemba.test", "Unknown Caller")
    seed("own_label", "eve@vemba.test", "Not a contact: eve@vemba.test \u201c\u202eEve\u201d")
    seed("another_label", "eve@vemba.test", "Not a contact: 6505550100 \u201cAnn\u201d")


def tuning_seeds():
    """fuzz/tuning.cpp: "key=value" pieces of the dynamic configuration."""
    def seed(name, *pairs):
        write("tuning", name, SPLIT.join(p.encode() for p in pairs))
    seed("in_range", "cfg_max_rate=150000", "expected_rtt=300", "inc_ratio_low=72",
         "rate_calc_window=500", "netstat_strategy=3")
    seed("out_of_range", "cfg_max_rate=0", "rtt_cong_high=4294967000",
         "ratio_recover_speed=99999999999", "rate_calc_window=-1", "netstat_strategy=4294967299")
    seed("not_numbers", "dly_allowed_normal=12x", "dec_ratio_mid= 54", "algo_dly_on_wire=+1",
         "send_audio_anyway=yes")
    seed("encoder", "videoenc=2", "cfg_max_rate=12500000", "ratio_recover_speed=1000000",
         "strategy3_rtt_score_factor=1024")
    seed("by_index", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12")


def peer_control_seeds():
    """fuzz/peer_control.cpp: records of kind, type, length and payload."""
    def rec(kind, type_, payload=b""):
        return bytes([kind, type_, len(payload)]) + payload
    second = rec(2, 0) + rec(0, 91, b"Nsecond-b") + rec(3, 0)
    write("peer_control", "pings", second + rec(1, 80, b"\xaa\xbb\xcc\xdd") +
          rec(1, 80, b"\x01\x02\x03\x04\x05") + rec(1, 80, b"abc") +
          rec(1, 81, b"\x09\x09\x09\x09") + rec(1, 81, b"\x01\x02\x03\x04"))
    write("peer_control", "traversal", rec(2, 0) + rec(0, 91, b"Ysecond-b") + rec(4, 6) +
          rec(3, 1) + b"".join(rec(0, 87, bytes([0, 0, 0, i])) for i in range(1, 6)) +
          rec(5, 0) + rec(1, 81, b"\x01\x02\x03\x04"))
    write("peer_control", "long_candidates", rec(2, 0) + rec(0, 91, b"N" + b"c" * 254) +
          rec(3, 0))
    write("peer_control", "force_try", rec(0, 92, b"\x00") + rec(0, 80, b"\x01\x02\x03\x04"))


GENERATED = ("xml", "xmpp_engine", "jid", "record", "http", "unzip", "phone", "store", "h264",
             "ice", "qos", "video_receive", "audio", "stun", "channel", "framing", "smtp",
             "smtp_dialogue", "local_peer", "codesign", "jingle", "ice_record", "nat_type", "symm_nat", "qc_receive", "user_info", "video_mail", "stores", "push", "service", "config", "settings", "urls", "presence",
             "version_document", "caller_check", "peer_name", "tuning", "peer_control")
MAKERS = {"xml": xml_seeds, "xmpp_engine": xmpp_seeds, "jid": jid_seeds, "record": record_seeds,
          "http": http_seeds, "unzip": unzip_seeds, "phone": phone_seeds, "store": store_seeds,
          "h264": h264_seeds, "ice": ice_seeds, "qos": qos_seeds,
          "video_receive": video_receive_seeds, "audio": audio_seeds, "stun": stun_seeds,
          "channel": channel_seeds, "framing": framing_seeds, "smtp": smtp_seeds,
          "smtp_dialogue": smtp_dialogue_seeds, "local_peer": local_peer_seeds,
          "codesign": codesign_seeds, "jingle": jingle_seeds, "video_mail": video_mail_seeds,
          "stores": stores_seeds, "push": push_seeds, "service": service_seeds,
          "config": config_seeds, "settings": settings_seeds,
          "urls": urls_seeds, "presence": presence_seeds,
          "version_document": version_document_seeds, "ice_record": ice_record_seeds,
          "nat_type": nat_type_seeds, "symm_nat": symm_nat_seeds,
          "qc_receive": qc_receive_seeds, "user_info": user_info_seeds,
          "caller_check": caller_check_seeds, "peer_name": peer_name_seeds, "tuning": tuning_seeds,
          "peer_control": peer_control_seeds}


def main():
    # Only the corpora made here, all or those named: the others (turn) are
    # kept as they are.
    targets = sys.argv[1:] or GENERATED
    for target in targets:
        shutil.rmtree(os.path.join(CORPUS, target), ignore_errors=True)
        MAKERS[target]()


if __name__ == "__main__":
    main()
