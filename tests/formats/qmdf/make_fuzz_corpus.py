#!/usr/bin/env python3
"""Writes the QMDF corpus into tests/data/fuzz/qmdf (deterministic): small good files ("ok_*") that the
reader must load, and damaged ones ("bad_*") that it must refuse. The fuzz target replays them all."""
import os
import struct
import sys
import zlib

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "data", "fuzz", "qmdf")
os.makedirs(out, exist_ok=True)


def element(t, value):
    return struct.pack("<BH", t, len(value)) + value


def text(s):
    return element(7, s.encode("utf-16-le"))


def f64(v):
    return element(10, struct.pack("<d", v))


def i16(v):
    return element(3, struct.pack("<h", v))


def u32(v):
    return element(2, struct.pack("<I", v))


def i32(v):
    return element(4, struct.pack("<i", v))


FIELDS = [("Sct", 10, 8), ("tmp1", 10, 8), ("hym1", 10, 8), ("slwi", 0, 1), ("tuf", 2, 4), ("HeGP", 10, 1),
          ("new", 10, 8)]


def flight(points=4, version=0x11):
    """Body sections and counts of a small flight."""
    items = [text("probe:A") + f64(1.5), text("Station:Overcast") + text("8/7"),
             text("#ZND:SN") + text("A123"), text("$ZND:SN") + text("Серийный номер зонда"),
             text("Fly:StartTime") + f64(45371.46875)]
    if version == 0x20:
        items += [text("Station:X") + f64(2850000.0), text("Station:index") + text("27612")]
    sec1 = b"".join(items)
    sec2 = b"".join(text(n) + i16(t) + i16(s) for n, t, s in FIELDS)
    sec3 = b""
    for i in range(points):
        sec3 += struct.pack("<dddBIBd", 36000.0 + i, 15.0 - i, 80.0, i, 403000000, 0, float(i))
    sec4 = b""
    for s in range(4):
        pts = [(0, "gnd"), (points - 1, "man")] if s == 0 else []
        sec4 += text("sc#") + u32(len(pts)) + u32(2)
        for index, kind in pts:
            sec4 += text("id#%d" % s) + i32(index) + text("pt#%d" % s) + text(kind)
    sec5 = text("st:vpoint") + i32(4) + "ab".encode("utf-16-le") + i32(2)
    return {"items": len(items), "fields": len(FIELDS), "points": points, "sec": [sec1, sec2, sec3, sec4, sec5]}


def build(f, version=0x11, compressed=False, hsize=33, counts=None, body=None, length=None, last=3,
          overrides=1, inverted=0):
    c = {"items": f["items"], "fields": f["fields"], "points": f["points"]}
    c.update(counts or {})
    if body is None:
        body = b"".join(f["sec"][:5 if version == 0x11 else 4])
    header = b"QMDF" + bytes([version | (0x80 if compressed else 0)])
    header += struct.pack("<iiii", c["items"], c["fields"], c["points"], last)
    if version != 0x20:
        header += struct.pack("<iii", hsize, overrides, inverted)
        header = header[:hsize] if hsize <= 33 else header + bytes(hsize - 33)
    if compressed:
        z = zlib.compress(body, 9)
        return header + struct.pack("<I", len(body) if length is None else length) + z
    return header + body


def put(name, data):
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(bytes(data))


f = flight()
good = build(f)
put("ok_v11_plain", good)
put("ok_v11_compressed", build(f, compressed=True))
put("ok_v20", build(flight(version=0x20), version=0x20, last=3))
put("ok_v20_compressed", build(flight(version=0x20), version=0x20, compressed=True))
put("ok_header25", build(f, hsize=25, body=b"".join(f["sec"][:4])))
put("ok_no_points", build(flight(points=0)))
put("ok_trailing_bytes", good + b"\x00\x01\x02")
put("ok_inverted", build(f, inverted=1))

put("bad_empty", b"")
put("bad_magic", b"QMDX" + good[4:])
put("bad_magic_short", b"QM")
put("bad_version", good[:4] + b"\x12" + good[5:])
put("bad_header_cut", good[:15])
put("bad_header_cut_v11", good[:23])
put("bad_header_size_40", build(f, hsize=40))
put("bad_header_size_negative", build(f, hsize=33)[:21] + struct.pack("<i", -7) + good[25:])
put("bad_items_huge", build(f, counts={"items": 0x7FFFFFFF}))
put("bad_items_negative", build(f, counts={"items": -1}))
put("bad_fields_too_many", build(f, counts={"fields": len(FIELDS) + 1}))
put("bad_points_too_many", build(f, counts={"points": 5}))
put("bad_points_huge", build(f, counts={"points": 0x7FFFFFFF}, compressed=True))
put("bad_points_negative", build(f, counts={"points": -3}))
put("bad_last_set", build(f, last=9))
put("bad_overrides_too_many", build(f, overrides=2))
put("bad_truncated_points", good[:33 + len(f["sec"][0]) + len(f["sec"][1]) + 20])
put("bad_truncated_end", good[:-1])
put("bad_element_type", build(f, body=element(200, b"x") + b"".join(f["sec"])))
put("bad_element_length", build(f, body=struct.pack("<BH", 7, 0xFFFF) + b"abc"))
put("bad_odd_name", build(f, body=element(7, b"abc") + b"".join(f["sec"])))
put("bad_fixed_size", build(f, body=text("probe:A") + element(10, b"1234") + b"".join(f["sec"])[len(f["sec"][0]):]))
put("bad_field_size_negative", build(f, body=f["sec"][0] + text("Sct") + i16(10) + i16(-8) + b"".join(f["sec"][1:])))
put("bad_field_type_not_integer", build(f, body=f["sec"][0] + text("Sct") + f64(10) + i16(8) + b"".join(f["sec"][1:])))
put("bad_no_point_bytes", build({"items": 0, "fields": 1, "points": 3, "sec": [b"", text("Sct") + i16(10) + i16(0), b"", b"", b""]}, last=-1, overrides=0))
sec4_empty_name = text("") + u32(0)
put("bad_points_empty_name", build(f, body=b"".join(f["sec"][:3]) + sec4_empty_name))
put("bad_points_count_huge", build(f, body=b"".join(f["sec"][:3]) + text("sc#") + u32(0xFFFFFFF0) + u32(2)))
put("bad_points_per_point_negative", build(f, body=b"".join(f["sec"][:3]) + text("sc#") + u32(1) + i32(-2)))
put("bad_override_length_huge", build(f, body=b"".join(f["sec"][:4]) + text("x") + i32(0x7FFFFFFF) + b"ab"))
put("bad_override_length_negative", build(f, body=b"".join(f["sec"][:4]) + text("x") + i32(-1) + i32(0)))
put("bad_compressed_length_huge", build(f, compressed=True, length=0xFFFFFFFF))
put("bad_compressed_length_short", build(f, compressed=True, length=len(b"".join(f["sec"])) - 1))
put("bad_compressed_length_long", build(f, compressed=True, length=len(b"".join(f["sec"])) + 1))
put("bad_compressed_garbage", good[:4] + b"\x91" + good[5:33] + struct.pack("<I", 100) + b"not zlib at all")
put("bad_compressed_cut", build(f, compressed=True)[:-6])
put("bad_compressed_no_length", build(f, compressed=True)[:35])
# Overrides of the smallest integer elements (11 bytes for an empty one).
small_overrides = text("") + element(0, b"\x00") + element(0, b"\x02")
small_overrides += text("a") + element(1, struct.pack("<H", 1)) + b"Z" + element(0, b"\x04")
put("ok_overrides_small", build(f, body=b"".join(f["sec"][:4]) + small_overrides, overrides=2))
# Significant-point indices stored as a Double and as text.
sec4_converted = text("sc#") + u32(2) + u32(2)
sec4_converted += text("id#0") + f64(1.6) + text("pt#0") + text("aut")
sec4_converted += text("id#0") + text("3") + text("pt#0") + text("trp")
sec4_converted += b"".join(text("sc#") + u32(0) + u32(2) for _ in range(3))
put("ok_point_index_converted", build(f, body=b"".join(f["sec"][:3]) + sec4_converted + f["sec"][4]))
# A few hundred compressed bytes of one-byte points that would take hundreds of megabytes in memory.
budget = {"items": 0, "fields": 1, "points": 262144,
          "sec": [b"", text("pad") + i16(0) + i16(1), bytes(262144), b"", b""]}
put("bad_points_budget", build(budget, compressed=True, last=-1, overrides=0))
