#!/usr/bin/python3
"""Writes the seed corpus of the config.dat fuzz target: valid files and damaged ones.

Usage: make_fuzz_corpus.py SAVED_CONFIG_DAT OUTPUT_FOLDER
SAVED_CONFIG_DAT is a file the store saved (config_store_writer makes one).
"""

import os
import struct
import sys
import zlib

HEADER_SIZE = 1028
COUNT_KEY_OFFSET = 37


def header(count):
    h = bytearray((i * 13 + 0x2D) & 0xFF for i in range(HEADER_SIZE))
    for i, b in enumerate(struct.pack("<i", count)):
        h[i] = b ^ h[COUNT_KEY_OFFSET + i]
    return bytes(h)


def record(name, type_code, data, name_bytes=None, length=None):
    encoded = name.encode("utf-16-le")
    return (struct.pack("<H", len(encoded) if name_bytes is None else name_bytes) + encoded
            + struct.pack("<ii", type_code, len(data) if length is None else length) + b"\x7f" + data)


def options_file(records, count=None):
    return header(len(records) if count is None else count) + zlib.compress(b"".join(records))


def set_count(data, count):
    out = bytearray(data)
    for i, b in enumerate(struct.pack("<i", count)):
        out[i] = b ^ out[COUNT_KEY_OFFSET + i]
    return bytes(out)


def header_count(data):
    return struct.unpack("<i", bytes(data[i] ^ data[COUNT_KEY_OFFSET + i] for i in range(4)))[0]


def main(argv):
    with open(argv[1], "rb") as f:
        saved = f.read()
    out = argv[2]
    os.makedirs(out, exist_ok=True)
    every_kind = [
        record("text", 1, "Станция".encode("utf-16-le")),
        record("number", 3, struct.pack("<q", -42)),
        record("flag", 4, b"\x01"),
        record("float", 5, struct.pack("<d", 2.5)),
        record("bytes", 2, bytes(range(16))),
        record("none", 0, b""),
    ]
    stream_start = HEADER_SIZE + 2
    flipped = bytearray(saved)
    flipped[stream_start + 40] ^= 0x5A
    seeds = {
        "valid_saved_store.dat": saved,
        "valid_every_kind.dat": options_file(every_kind),
        "valid_duplicate_names.dat": options_file([record("k", 4, b"\x00"), record("k", 1, "x".encode("utf-16-le"))]),
        "valid_empty.dat": options_file([]),
        "header_cut.dat": saved[:500],
        "header_only.dat": saved[:HEADER_SIZE],
        "stream_cut.dat": saved[:len(saved) - 40],
        "stream_flipped.dat": bytes(flipped),
        "count_one_more.dat": set_count(saved, header_count(saved) + 1),
        "count_huge.dat": set_count(saved, 0x7FFFFFFF),
        "count_negative.dat": set_count(saved, -3),
        "name_length_odd.dat": options_file([record("ab", 4, b"\x01", name_bytes=3)]),
        "name_too_long.dat": options_file([record("n" * 256, 4, b"\x01")]),
        "type_unknown.dat": options_file([record("k", 6, b"\x01")]),
        "length_negative.dat": options_file([record("k", 2, b"\x01", length=-1)]),
        "length_huge.dat": options_file([record("k", 2, b"\x01", length=0x7FFFFFFF)]),
        "length_past_end.dat": options_file([record("k", 2, b"\x01\x02", length=64)]),
    }
    for name, data in sorted(seeds.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
