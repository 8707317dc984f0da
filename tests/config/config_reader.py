#!/usr/bin/python3
"""Independent reader of the options file config.dat (standard library only).

As a program: ``config_reader.py FILE`` prints the records as JSON,
``{name: {"type": TYPE, "value": VALUE}}`` sorted by name, where TYPE is one of
"None", "String", "Binary", "Ordinal", "Flag", "Float" and VALUE is the decoded
text (String), a hex string (Binary), an integer (Ordinal), true/false (Flag), a
number (Float; "nan", "inf", "-inf" as strings) or null (None). A value whose
length does not fit its type is given as a hex string. Exit status 1 with a
message on standard error when the file does not decode.

As a module: ``read_config(path)`` gives the same dictionary, ``parse_config(data)``
the raw records in file order and ``inflate_records(data)`` the inflated stream.

Layout, little-endian:
     0  i32  record count, byte i XOR-ed with header byte 37+i
     4  1024 random filler bytes
  1028  zlib stream of records: u16 name bytes, UTF-16LE name, i32 type code,
        i32 data length, u8 filler (0..254), data bytes
"""

import json
import math
import struct
import sys
import zlib

HEADER_SIZE = 1028
COUNT_KEY_OFFSET = 37
MAX_NAME_BYTES = 510
TYPE_NAMES = ("None", "String", "Binary", "Ordinal", "Flag", "Float")


class ConfigFormatError(ValueError):
    """The bytes are not a well-formed options file."""


def header_count(data):
    """The record count the header announces."""
    if len(data) < HEADER_SIZE:
        raise ConfigFormatError("header: %d of %d bytes" % (len(data), HEADER_SIZE))
    raw = bytes(data[i] ^ data[COUNT_KEY_OFFSET + i] for i in range(4))
    return struct.unpack("<i", raw)[0]


def inflate_records(data):
    """The whole inflated record stream after the header."""
    header_count(data)
    inflater = zlib.decompressobj()
    try:
        stream = inflater.decompress(bytes(data[HEADER_SIZE:]))
        stream += inflater.flush()
    except zlib.error as e:
        raise ConfigFormatError("zlib: %s" % e) from e
    if not inflater.eof:
        raise ConfigFormatError("zlib stream is truncated")
    return stream


def parse_config(data):
    """Records in file order: dicts with name, type (code), data (bytes) and filler."""
    count = header_count(data)
    if count < 0:
        raise ConfigFormatError("negative record count %d" % count)
    stream = inflate_records(data)
    pos = 0

    def take(size, what, index):
        nonlocal pos
        if pos + size > len(stream):
            raise ConfigFormatError("record %d: %s needs %d bytes at offset %d, stream has %d"
                                    % (index + 1, what, size, pos, len(stream)))
        part = stream[pos:pos + size]
        pos += size
        return part

    records = []
    for index in range(count):
        (name_bytes,) = struct.unpack("<H", take(2, "name length", index))
        if name_bytes % 2 or name_bytes > MAX_NAME_BYTES:
            raise ConfigFormatError("record %d: bad name length %d" % (index + 1, name_bytes))
        name = take(name_bytes, "name", index).decode("utf-16-le", errors="surrogatepass")
        (type_code,) = struct.unpack("<i", take(4, "type", index))
        (length,) = struct.unpack("<i", take(4, "data length", index))
        if length < 0:
            raise ConfigFormatError("record %d: negative data length %d" % (index + 1, length))
        filler = take(1, "filler", index)[0]
        value = take(length, "data", index)
        records.append({"name": name, "type": type_code, "data": value, "filler": filler})
    return records


def type_name(code):
    return TYPE_NAMES[code] if 0 <= code < len(TYPE_NAMES) else "None"


def decode_value(type_code, value):
    """The JSON form of one value."""
    if type_code == 1 and len(value) % 2 == 0:
        return value.decode("utf-16-le", errors="surrogatepass")
    if type_code == 3 and len(value) == 8:
        return struct.unpack("<q", value)[0]
    if type_code == 4 and len(value) == 1:
        return value[0] != 0
    if type_code == 5 and len(value) == 8:
        number = struct.unpack("<d", value)[0]
        return number if math.isfinite(number) else str(number)
    if type_code == 0 and not value:
        return None
    return value.hex()


def records_as_dict(records):
    """{name: {"type", "value"}}; a later record of the same name replaces the earlier one."""
    out = {}
    for record in records:
        out[record["name"]] = {"type": type_name(record["type"]),
                               "value": decode_value(record["type"], record["data"])}
    return out


def read_config(path):
    with open(path, "rb") as f:
        return records_as_dict(parse_config(f.read()))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: config_reader.py FILE\n")
        return 2
    try:
        result = read_config(argv[1])
    except (OSError, ConfigFormatError) as e:
        sys.stderr.write("config_reader: %s: %s\n" % (argv[1], e))
        return 1
    text = json.dumps(result, ensure_ascii=False, indent=1, sort_keys=True) + "\n"
    sys.stdout.buffer.write(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
