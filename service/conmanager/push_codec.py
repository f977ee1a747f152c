#!/usr/bin/python3
"""The push link's codec of the connection-manager stand-in, independent of the
client's: message classes that python3-protobuf builds from the same schema
files, and the framing written with struct.

A packet is a 4-byte big-endian body length, then the body: a 2-byte
big-endian message type and one protocol-buffer message.

    push_codec.py WORKDIR decode   < [[type, "hex"], ...]   (JSON on stdin)
prints one JSON result per body, in order: {"ok": true, "message": {...}} or
{"ok": false, "error": "..."}.
    push_codec.py WORKDIR encode
prints the hex of a call notification, an alert and a presence response as
one JSON object (the samples of the codec tests)."""
import importlib
import json
import os
import struct
import subprocess
import sys
import warnings

from google.protobuf import json_format
from google.protobuf.message import DecodeError

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_DIR = os.path.join(HERE, "..", "..", "client_core", "session", "vemba_push", "cpp")

PRESENCE_REQUEST, PRESENCE_RESPONSE, PUSH_NOTIFICATION, PUSH_ACK = 0, 1, 2, 3
MAX_BODY = 10240


class Codec:
    """The message classes, compiled into `workdir` by protoc."""

    def __init__(self, workdir):
        out = os.path.join(workdir, "pb")
        os.makedirs(out, exist_ok=True)
        protos = ["VembaPushNotification.proto", "MirvoMaster.proto"]
        subprocess.run(["protoc", "-I", SCHEMA_DIR, "--python_out", out] + protos, check=True)
        sys.path.insert(0, out)
        self.push = importlib.import_module("VembaPushNotification_pb2")
        self.master = importlib.import_module("MirvoMaster_pb2")
        self.classes = {
            PRESENCE_REQUEST: self.master.ClientMessageRequest,
            PRESENCE_RESPONSE: self.master.ClientMessageResponse,
            PUSH_NOTIFICATION: self.push.VembaPushNotificationRequest,
            PUSH_ACK: self.push.VembaPushNotificationResponse,
        }

    def parse(self, msg_type, data):
        """The message of a body's type, or raises ValueError."""
        cls = self.classes.get(msg_type)
        if cls is None:
            raise ValueError("unknown message type %d" % msg_type)
        message = cls()
        # The runtime only warns when an end-group tag stops it early.
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                message.ParseFromString(data)
            except DecodeError as e:
                raise ValueError(str(e))
        if caught:
            raise ValueError(str(caught[0].message))
        if not message.IsInitialized():
            raise ValueError("missing required fields")
        return message

    def notification(self, notification_id, kind, from_user, properties, value_4=None,
                     value_5=None):
        n = self.push.VembaPushNotificationRequest()
        n.notification_id = notification_id
        n.notification_type.type = kind
        n.text_3 = ""
        if value_4 is not None:
            n.value_4 = value_4
        if value_5 is not None:
            n.value_5 = value_5
        setattr(getattr(n, "from").address_type, "type", 0)
        getattr(n, "from").username = from_user
        n.to.address_type.type = 0
        n.to.username = ""
        for name, value in properties:
            p = n.properties.add()
            p.name = name
            p.value = value
        return n


def to_dict(message):
    return json_format.MessageToDict(message, preserving_proto_field_name=True, use_integers_for_enums=True,
                                     including_default_value_fields=False)


def body(msg_type, message_bytes):
    return struct.pack(">H", msg_type) + message_bytes


def packet(msg_type, message_bytes):
    b = body(msg_type, message_bytes)
    return struct.pack(">I", len(b)) + b


def split_body(data):
    """(type, message bytes); raises ValueError for a body under 3 bytes."""
    if len(data) < 3:
        raise ValueError("body of %d bytes" % len(data))
    return struct.unpack(">H", data[:2])[0], data[2:]


def samples(codec):
    call = codec.notification("c-7", 3, "bob", [("uniqueid", "U"), ("sessionid", "S")])
    alert = codec.notification("", 1, "svc", [("title", "T"), ("message", "M")],
                               value_4=2**64 - 1)
    response = codec.master.ClientMessageResponse()
    response.kind = codec.master.PRESENCE
    response.value_2 = -1
    response.request_id = 41
    return {"call": call.SerializeToString().hex(), "alert": alert.SerializeToString().hex(),
            "presence_response": response.SerializeToString().hex()}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("decode", "encode"):
        raise SystemExit(__doc__)
    codec = Codec(sys.argv[1])
    if sys.argv[2] == "encode":
        print(json.dumps(samples(codec), sort_keys=True))
        return
    for msg_type, hexed in json.load(sys.stdin):
        try:
            result = {"ok": True, "message": to_dict(codec.parse(msg_type, bytes.fromhex(hexed)))}
        except ValueError as e:
            result = {"ok": False, "error": str(e)}
        print(json.dumps(result, sort_keys=True))


if __name__ == "__main__":
    main()
