#!/usr/bin/env python3
"""Independent codec for the session records: Debian's python3-protobuf.

usage: session_oracle.py CASE_DIR
PYTHONPATH must hold the session_pb2 module that protoc --python_out wrote.
For every CASE_DIR/N.type (the record's name) with N.bin (its encoding by the
code under test) and N.txt (the same record in text format), writes
N.reencoded.bin (N.bin parsed and encoded again) and N.fromtext.bin (N.txt
parsed and encoded).
"""
import os
import sys

from google.protobuf import text_format

import session_pb2


def main():
    case_dir = sys.argv[1]
    names = sorted(f[:-5] for f in os.listdir(case_dir) if f.endswith(".type"))
    for n in names:
        path = os.path.join(case_dir, n)
        with open(path + ".type") as f:
            record_type = getattr(session_pb2, f.read().strip())
        with open(path + ".bin", "rb") as f:
            record = record_type()
            record.ParseFromString(f.read())
        with open(path + ".reencoded.bin", "wb") as f:
            f.write(record.SerializeToString())
        with open(path + ".txt") as f:
            record = text_format.Parse(f.read(), record_type())
        with open(path + ".fromtext.bin", "wb") as f:
            f.write(record.SerializeToString())
    print("%d records" % len(names))


if __name__ == "__main__":
    main()
