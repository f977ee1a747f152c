#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Seeds are small, valid or nearly valid inputs that show each target the
shapes of its format; the fuzzer mutates from them. The H.264 seeds are
encoded by x264 from ffmpeg's test pattern (both only as test tools). Run it
again after changing a target's input layout; the output is kept in git.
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
        + STREAM_START + b"<message to='a@b/c'><body>hi</body></message></stream:stream>",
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
        sources = {"mbaff_cavlc": woven, "mbaff_cabac": woven}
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


GENERATED = ("xml", "xmpp_engine", "jid", "record", "http", "unzip", "phone", "store", "h264",
             "ice")


def main():
    # Only the corpora made here: the others (turn) are kept as they are.
    for target in GENERATED:
        shutil.rmtree(os.path.join(CORPUS, target), ignore_errors=True)
    for make in (xml_seeds, xmpp_seeds, jid_seeds, record_seeds, http_seeds, unzip_seeds,
                 phone_seeds, store_seeds, h264_seeds, ice_seeds):
        make()


if __name__ == "__main__":
    main()
