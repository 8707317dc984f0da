#!/usr/bin/python3
"""Writes the seed corpus of the GTX fuzz target into tests/data/fuzz/geoid (run from the repository root)."""
import math
import os
import struct

OUT = os.path.join("tests", "data", "fuzz", "geoid")


def gtx(lat0, lon0, dlat, dlon, rows, cols, values):
    return struct.pack(">4d2i", lat0, lon0, dlat, dlon, rows, cols) + struct.pack(f">{len(values)}f", *values)


def grid(lat0, lon0, step, rows, cols):
    return [3 + 0.5 * (lat0 + r * step) + 0.25 * c for r in range(rows) for c in range(cols)]


seeds = {
    "global_30deg.gtx": gtx(-90, -180, 30, 30, 7, 12, grid(-90, -180, 30, 7, 12)),
    "global_90deg_repeated_column.gtx": gtx(-90, 0, 90, 90, 3, 5, grid(-90, 0, 90, 3, 5)),
    "global_uneven_steps.gtx": gtx(-90, -0.5, 45, 120, 5, 3, grid(-90, 0, 45, 5, 3)),
    "regional.gtx": gtx(30, -10, 5, 5, 9, 12, [40.0] * 108),
    "cell_centres.gtx": gtx(-75, -180, 30, 30, 6, 12, grid(-75, -180, 30, 6, 12)),
    "no_data.gtx": gtx(-90, -180, 90, 90, 3, 4, [1, 2, 3, 4, 5, -88.8888, 7, 8, 9, 10, 11, 12]),
    "nan_step.gtx": gtx(-90, 0, math.nan, 90, 3, 4, [0.0] * 12),
    "header_cut.gtx": gtx(-90, 0, 90, 90, 3, 4, [0.0] * 12)[:39],
    "values_cut.gtx": gtx(-90, 0, 90, 90, 3, 4, [0.0] * 12)[:-1],
    "huge_counts.gtx": gtx(-90, 0, 90, 90, 2147483647, 2147483647, [0.0] * 4),
    "model_tag.bin": b"QMGEOID:EGM96;egm96_15.gtx".ljust(64, b"\0"),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
