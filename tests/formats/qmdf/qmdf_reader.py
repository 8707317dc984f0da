#!/usr/bin/env python3
"""Independent reader of QMDF flight files (standard library only: struct, zlib).

Prints what a file holds, one fact per line, for the tests to compare with the workstation's reader:
  header <version> <compressed> <items> <fields> <points> <lastset> <headersize> <overrides> <inverted>
  item <name> <type> <value> <codes>
  field <name> <type> <size> <codes>
  point <index> <value> <value> ...          one value per field, in field order
  specset <set> <count> <codes>
  specpoint <set> <dataindex> <kind> <codes>
  override <name> <type> <hexbytes> <codes>
  end
Names are the UTF-8 bytes in hex ("-" when empty). Values: integers in decimal, floats as Python's
repr, Booleans 0/1, texts as "t:" + UTF-8 hex, anything else as "x:" + raw hex. <codes> are the type
codes of the line's elements as they lie in the file, comma-separated: item: name, value; field: name,
data type, size; specset: every name and value up to "sc#" and its count, then the items-per-point
element; specpoint: each item's name and value; override: name, length, type.
Exits with status 1 and a message on stderr when the file is damaged.
"""
import struct
import sys
import zlib

SIZES = {0: 1, 1: 2, 2: 4, 3: 2, 4: 4, 5: 8, 8: 1, 9: 8, 10: 8, 11: 4}
FORMATS = {0: "<B", 1: "<H", 2: "<I", 3: "<h", 4: "<i", 5: "<q", 9: "<d", 10: "<d", 11: "<f"}


class Damaged(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.codes = []

    def take(self, n):
        if n < 0 or n > len(self.data) - self.pos:
            raise Damaged("needs %d bytes at offset %d, %d remain" % (n, self.pos, len(self.data) - self.pos))
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def element(self):
        t, n = struct.unpack("<BH", self.take(3))
        if t > 12:
            raise Damaged("element type %d at offset %d" % (t, self.pos - 3))
        self.codes.append(t)
        return t, self.take(n)

    def name(self):
        t, v = self.element()
        if t != 7 or not v:
            return ""
        return v.decode("utf-16-le")

    def integer(self):
        t, v = self.element()
        if t > 5 or len(v) != SIZES[t]:
            raise Damaged("expected an integer element at offset %d" % self.pos)
        return struct.unpack(FORMATS[t], v)[0]

    def take_codes(self):
        """The type codes of the elements read since the last call, as printed."""
        text = ",".join(str(c) for c in self.codes)
        self.codes = []
        return text


def hexname(text):
    return text.encode("utf-8").hex() if text else "-"


def value_text(t, v):
    if t in FORMATS and len(v) == SIZES[t]:
        return repr(struct.unpack(FORMATS[t], v)[0]) if t >= 9 else str(struct.unpack(FORMATS[t], v)[0])
    if t == 8 and len(v) == 1:
        return "1" if v[0] else "0"
    if t == 6:
        return "t:" + v.decode("cp1251").encode("utf-8").hex()
    if t == 7 and len(v) % 2 == 0:
        return "t:" + v.decode("utf-16-le").encode("utf-8").hex()
    return "x:" + v.hex()


def read(data, out):
    if data[:4] != b"QMDF":
        raise Damaged("bad magic")
    if len(data) < 21:
        raise Damaged("header cut short")
    version = data[4] & 0x7F
    compressed = data[4] >> 7
    items, fields, points, lastset = struct.unpack_from("<iiii", data, 5)
    if version == 0x11:
        (hsize,) = struct.unpack_from("<i", data, 21)
        if hsize < 25 or hsize > 33 or len(data) < hsize:
            raise Damaged("header size %d" % hsize)
        header = data[:hsize] + bytes(33 - hsize)
        overrides, inverted = struct.unpack_from("<ii", header, 25)
    elif version == 0x20:
        hsize, overrides, inverted = 21, 0, 0
    else:
        raise Damaged("version 0x%02x" % version)
    body = data[hsize:]
    if compressed:
        if len(body) < 4:
            raise Damaged("no body length")
        (length,) = struct.unpack_from("<I", body, 0)
        body = zlib.decompress(body[4:])
        if len(body) != length:
            raise Damaged("body is %d bytes, header says %d" % (len(body), length))
    out.append("header %d %d %d %d %d %d %d %d %d" % (version, compressed, items, fields, points, lastset,
                                                     hsize, overrides, inverted & 1))
    r = Reader(body)
    for _ in range(items):
        name = r.name()
        t, v = r.element()
        out.append("item %s %d %s %s" % (hexname(name), t, value_text(t, v), r.take_codes()))
    table = []
    for _ in range(fields):
        name = r.name()
        t = r.integer()
        size = r.integer()
        if size < 0:
            raise Damaged("field size %d" % size)
        table.append((t, size))
        out.append("field %s %d %d %s" % (hexname(name), t, size, r.take_codes()))
    for i in range(points):
        values = []
        for t, size in table:
            values.append(value_text(t, r.take(size)) if 0 <= t <= 12 else "x:" + r.take(size).hex())
        out.append("point %d %s" % (i, " ".join(values)))
    for s in range(lastset + 1):
        while True:
            name = r.name()
            if not name:
                raise Damaged("empty name in significant-point set %d" % s)
            t, v = r.element()
            if name == "sc#":
                count = struct.unpack(FORMATS[t], v)[0]
                break
        per_point = r.integer()
        out.append("specset %d %d %s" % (s, count, r.take_codes()))
        for _ in range(count):
            index, kind = None, None
            for _ in range(per_point):
                name = r.name()
                t, v = r.element()
                if name[:2] == "id":
                    index = struct.unpack(FORMATS[t], v)[0]
                elif name[:2] == "pt":
                    kind = v.decode("utf-16-le")
            out.append("specpoint %d %s %s %s" % (s, index, kind, r.take_codes()))
    for _ in range(overrides if version == 0x11 else 0):
        name = r.name()
        length = r.integer()
        raw = r.take(length)
        t = r.integer() & 0xFF
        out.append("override %s %d %s %s" % (hexname(name), t, raw.hex() or "-", r.take_codes()))
    out.append("end")


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    out = []
    try:
        read(data, out)
    except (Damaged, struct.error, zlib.error, UnicodeDecodeError) as e:
        sys.stderr.write("damaged QMDF file: %s\n" % e)
        return 1
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
