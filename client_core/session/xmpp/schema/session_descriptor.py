#!/usr/bin/env python3
"""Counts what the compiled session schema declares.

usage: session_descriptor.py DESCRIPTOR_SET
Prints one "key value" line per count, then one "record NAME" line per record
in declaration order.
"""
import collections
import sys

from google.protobuf import descriptor_pb2

F = descriptor_pb2.FieldDescriptorProto


def main():
    files = descriptor_pb2.FileDescriptorSet()
    with open(sys.argv[1], "rb") as f:
        files.ParseFromString(f.read())
    (schema,) = [f for f in files.file if f.name == "session.proto"]
    # Enum defaults are given by value name; resolve them to numbers.
    enum_values = {}
    scopes = [("." + schema.package, schema.enum_type)]
    scopes += [("." + schema.package + "." + m.name, m.enum_type) for m in schema.message_type]
    for prefix, enums in scopes:
        for e in enums:
            enum_values[prefix + "." + e.name] = {v.name: v.number for v in e.value}
    counts = collections.Counter()
    # Keys that must be printed even when nothing counts towards them.
    for key in ("nested_records", "records_with_gaps_or_disorder", "packed", "string_defaults"):
        counts[key] = 0
    counts["package " + schema.package] = 1
    counts["lite"] = int(schema.options.optimize_for == descriptor_pb2.FileOptions.LITE_RUNTIME)
    counts["syntax_proto2"] = int(schema.syntax in ("", "proto2"))
    counts["records"] = len(schema.message_type)
    counts["enums_top_level"] = len(schema.enum_type)
    for m in schema.message_type:
        counts["enums_nested"] += len(m.enum_type)
        counts["nested_records"] += len(m.nested_type)
        counts["max_fields"] = max(counts["max_fields"], len(m.field))
        numbers = [f.number for f in m.field]
        if numbers != list(range(1, len(numbers) + 1)):
            counts["records_with_gaps_or_disorder"] += 1
        for f in m.field:
            counts["fields"] += 1
            kind = F.Type.Name(f.type)[len("TYPE_"):].lower()
            if f.label == F.LABEL_REPEATED:
                counts["repeated"] += 1
                counts["repeated_" + kind] += 1
            else:
                counts["singular_" + kind] += 1
            if f.label == F.LABEL_REQUIRED:
                counts["required"] += 1
            if f.options.packed:
                counts["packed"] += 1
            if f.HasField("default_value"):
                value = f.default_value
                if f.type == F.TYPE_ENUM:
                    value = str(enum_values[f.type_name][value])
                if f.type == F.TYPE_STRING:
                    counts["string_defaults"] += 1
                elif value not in ("0", "false"):
                    counts["nonzero_defaults"] += 1
            if (f.number == 1 and f.name == "base" and f.label == F.LABEL_REQUIRED
                    and f.type_name == "." + schema.package + ".Base"):
                counts["base_headers"] += 1
    for key in sorted(counts):
        print(key, counts[key])
    for m in schema.message_type:
        print("record", m.name)


if __name__ == "__main__":
    main()
