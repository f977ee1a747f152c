#!/usr/bin/env python3
"""Reads a stored mail with Python's own MIME parser and checks its
attachments against the files they were made from.

    check_mail.py MAIL NAME=PATH...

Prints one line per attachment, in the mail's order:
    NAME identical|differs|missing full=<lines of 72 characters> rest=<lengths of the other lines>
the lines being those of the part's encoded text, up to the next boundary."""
import sys
from email import message_from_bytes

BOUNDARY = b"--__MESSAGE__ID__54yg6f6h6y456345"


def raw_lines(raw, name):
    lines = raw.split(b"\r\n")
    marker = b'Content-Disposition: attachment; filename="%s"' % name.encode()
    start = lines.index(marker) + 2  # after the part's empty line
    end = start
    while not lines[end].startswith(BOUNDARY):
        end += 1
    return lines[start:end]


def main():
    raw = open(sys.argv[1], "rb").read()
    files = dict(arg.split("=", 1) for arg in sys.argv[2:])
    message = message_from_bytes(raw)
    for part in message.walk():
        name = part.get_filename()
        if name is None:
            continue
        data = part.get_payload(decode=True)
        if name not in files:
            verdict = "missing"
        else:
            verdict = "identical" if data == open(files[name], "rb").read() else "differs"
        lines = raw_lines(raw, name)
        full = sum(1 for line in lines if len(line) == 72)
        rest = ",".join(str(len(line)) for line in lines if len(line) != 72)
        print("%s %s full=%d rest=%s" % (name, verdict, full, rest))


if __name__ == "__main__":
    main()
