#!/usr/bin/env python3
"""Writes the seed corpus of the record readers into tests/data/fuzz/records (deterministic)."""
import os
import random
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "data", "fuzz", "records")
os.makedirs(out, exist_ok=True)
rnd = random.Random(2024)


def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes(data))


put("empty", b"")
put("packet_zero", bytes(904))
put("packet_short", bytes(903))
put("packet_random", bytes(rnd.randrange(256) for _ in range(904)))
# A plausible sample: ECEF position, heights, wind and a set Boolean with a value other than 1.
p = bytearray(904)
struct.pack_into("<ddd", p, 0, 2850000.0, 2200000.0, 5250000.0)
struct.pack_into("<d", p, 193, 10234.5)
struct.pack_into("<d", p, 313, 17.5)
p[104] = 0x7F
p[345] = 2
put("packet_sample", p)
put("probe_text", "МРЗ-12345678".encode("utf-16-le").ljust(152, b"\0"))
# A probe serial without a terminator in its 16 units.
put("probe_full_serial", ("A" * 16).encode("utf-16-le") + bytes(120))
put("significant_point", struct.pack("<iB3xii", 1234, 4, -7, 3))
put("significant_point_junk_padding", struct.pack("<iB3Bii", 1, 1, 9, 9, 9, 2, 3))
put("tropopause", struct.pack("<B7xdi4x", 1, 11250.5, 2048))
put("station_random", bytes(rnd.randrange(256) for _ in range(296)))
