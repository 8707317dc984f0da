#!/usr/bin/env python3
"""Structural checker of a binary upper-air message: decodes it with ecCodes (bufr_ls, bufr_dump) and with
wreport (the bufr_wreport_dump program), refuses any decoder warning, and compares the header and every
level with what the test expects (the level table's rows or the flight's samples).

usage: bufr_check.py MESSAGE EXPECT.json WREPORT_DUMP
"""
import json
import os
import shutil
import subprocess
import sys

LEVEL_CODES = ["004086", "008042", "007004", "010009", "005015", "006015", "012101", "012103", "011001",
               "011002"]
SHEAR_CODES = ["004086", "008042", "007004", "005015", "006015", "011061", "011062"]
TIME_MAX = 24574  # the largest flight time the field carries
KELVIN = 273.15

failures = []


def fail(text):
    failures.append(text)


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True, errors="replace")
    if r.returncode != 0:
        fail(f"{cmd[0]} exited with {r.returncode}: {r.stderr.strip()[:500]}")
    if r.stderr.strip():
        fail(f"{cmd[0]} warned: {r.stderr.strip()[:500]}")
    return r.stdout


def eccodes(msg):
    # The header from the plain dump (key=value lines; the descriptors as a braced list).
    text = run(["bufr_dump", "-p", msg])
    keys = {}
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if "=" not in line:
            continue
        k, v = line.split("=", 1)
        if v.strip() == "{":
            v = ""
            for more in lines[i + 1:]:
                v += more
                if "}" in more:
                    break
        keys.setdefault(k.strip(), v.strip())
    desc = [d.strip() for d in keys.get("unexpandedDescriptors", "").strip("{} ").split(",") if d.strip()]
    header = {"edition": int(keys["edition"]), "category": int(keys["dataCategory"]),
              "update_sequence": int(keys["updateSequenceNumber"]),
              "master_version": int(keys["masterTablesVersionNumber"]),
              "subsets": int(keys["numberOfSubsets"]), "descriptors": ["%06d" % int(d) for d in desc]}
    data = json.loads(run(["bufr_dump", "-jf", msg]))["messages"]
    values = [(e["code"], e["value"]) for e in data if isinstance(e, dict) and "code" in e]
    return header, values


def wreport(msg, tool):
    d = json.loads(run([tool, msg]))
    # The line naming the table it chose is information; anything else it notes is a warning.
    notes = [n for n in d["notes"].splitlines() if n.strip() and not n.startswith("Matched table")]
    if notes:
        fail("wreport noted: " + "; ".join(notes)[:500])
    header = {k: d[k] for k in ("edition", "category", "update_sequence", "master_version", "subsets")}
    header["descriptors"] = d["descriptors"]
    return header, [(c, v) for c, v in d["values"]]


def replicated(values, count_code, codes, name):
    """The entries of the replication counted by count_code, each a dict of its codes."""
    idx = [i for i, (c, _) in enumerate(values) if c == count_code]
    if not idx:
        fail(f"no {name} replication")
        return []
    i = idx[0]
    n = values[i][1]
    entries = []
    pos = i + 1
    for _ in range(n or 0):
        chunk = values[pos:pos + len(codes)]
        if [c for c, _ in chunk] != codes:
            fail(f"{name} entry at {pos} has descriptors {[c for c, _ in chunk]}")
            return entries
        entries.append({c: v for c, v in chunk})
        pos += len(codes)
    return entries


def close(a, b, tol):
    if a is None or b is None:
        return a is None and b is None
    return abs(a - b) <= tol


def expected_wind(d, v):
    if d is None or v is None:
        return None, None
    speed = round(v * 10) / 10
    direction = round(d)
    if speed == 0:
        direction = 0
    elif direction == 0:
        direction = 360
    return direction, speed


def same_direction(a, b):
    if a is None or b is None:
        return a is None and b is None
    diff = abs(a - b) % 360
    return min(diff, 360 - diff) <= 1


def check_level(lv, want, where, p_tol, h_tol):
    global failures
    saved = failures
    failures = []
    level_problems(lv, want, where, p_tol, h_tol)
    found, failures = failures, saved
    failures.extend(found)
    return not found


def level_problems(lv, want, where, p_tol, h_tol):
    if not close(lv["007004"], want["P"], p_tol):
        fail(f"{where}: pressure {lv['007004']} Pa, expected {want['P']}")
    if not close(lv["010009"], want["H"], h_tol):
        fail(f"{where}: height {lv['010009']}, expected {want['H']}")
    if not close(lv["012101"], want["T"], 0.0051):
        fail(f"{where}: temperature {lv['012101']}, expected {want['T']}")
    if not close(lv["012103"], want["Td"], 0.2):
        fail(f"{where}: dew point {lv['012103']}, expected {want['Td']}")
    d, v = expected_wind(want["D"], want["V"])
    if not (same_direction(lv["011001"], d) and close(lv["011002"], v, 0.051)):
        fail(f"{where}: wind {lv['011001']}/{lv['011002']}, expected {d}/{v}")
    if "t" in want:
        t = want["t"]
        t_want = None if t is None or t > TIME_MAX or t < -8192 else t
        if not close(lv["004086"], t_want, 0.51):
            fail(f"{where}: flight time {lv['004086']}, expected {t_want}")
    if lv["008042"] is None:
        fail(f"{where}: no significance")


def fits_level(lv, want):
    global failures
    saved = failures
    failures = []
    level_problems(lv, want, "", 5.01, 0.51)
    ok = not failures
    failures = saved
    return ok


def row_expectation(r):
    has_t = r["T"] != -1000 and not (r["flg"] & 1)
    return {"P": r["P"] * 100, "H": r["H"], "T": r["T"] + KELVIN if has_t else None,
            "Td": r["T"] - r["TD"] + KELVIN if has_t and r["U"] > 0 else None,
            "D": r["D"] if not (r["flg"] & 1) else None, "V": r["V"] if not (r["flg"] & 1) else None}


def sample_expectation(s):
    return {"P": s["P"] * 100, "H": s["H"], "T": s["T"] + KELVIN,
            "Td": s["Td"] + KELVIN if s["U"] > 0 else None, "D": s["VaGrad"] if "VaGrad" in s else s["D"],
            "V": s["V"], "t": s["t"]}


def table_rows(rows):
    """The rows as the message carries them: consecutive rows at one 0.1 m merged."""
    out = []
    for r in rows:
        if out and not (r["flg"] & 1) and not (out[-1]["flg"] & 1) and round(out[-1]["H"] * 10) == round(r["H"] * 10):
            continue
        out.append(r)
    return out


def check_levels(levels, exp, name):
    mode = exp["mode"]
    if mode == "table":
        rows = table_rows(exp["rows"])
        if len(levels) != len(rows):
            fail(f"{name}: {len(levels)} levels, the table has {len(rows)} rows")
        for i, (lv, r) in enumerate(zip(levels, rows)):
            want = row_expectation(r)
            if r["flg"] & 1:
                want["t"] = None
            check_level(lv, want, f"{name} level {i} ({r['P']:.1f} hPa)", 5.01, 0.51)
    elif mode == "samples":
        samples = exp["samples"][exp["start"]:]
        if len(levels) != len(samples):
            fail(f"{name}: {len(levels)} levels for {len(samples)} samples")
        for i, (lv, s) in enumerate(zip(levels, samples)):
            check_level(lv, sample_expectation(s), f"{name} sample level {i}", 0.51, 0.051)
    else:
        samples = [sample_expectation(s) for s in exp["samples"]]
        rows = [row_expectation(r) for r in exp["rows"]]
        by_p = {}
        for s in samples:
            by_p.setdefault(round(s["P"] / 10), []).append(s)
        for r in rows:
            by_p.setdefault(round(r["P"] / 10), []).append(r)
        st = exp["station"]
        if not levels or not close(levels[0]["007004"], st["P"] * 100, 5.01) or \
                not close(levels[0]["010009"], st["H"], 0.51):
            fail(f"{name}: the first level is not the station's")
        matched_samples = 0
        for i, lv in enumerate(levels[1:], 1):
            if i > 1 and lv["007004"] > levels[i - 1]["007004"]:
                fail(f"{name}: level {i} is below the one before")
            cands = [c for c in by_p.get(round(lv["007004"] / 10), [])
                     if close(lv["010009"], c["H"], 0.51) and close(lv["012101"], c["T"], 0.0051)]
            if not cands:
                fail(f"{name}: level {i} ({lv['007004']} Pa, {lv['010009']} m) is neither a sample nor a row")
                continue
            # Rows and samples may share a pressure and height: the level must fit one of them wholly.
            fits = [c for c in cands if fits_level(lv, c)]
            want = fits[0] if fits else next((c for c in cands if "t" in c), cands[0])
            matched_samples += "t" in want
            check_level(lv, want, f"{name} level {i}", 5.01, 0.51)
        if matched_samples < 2:
            fail(f"{name}: only {matched_samples} levels are samples")


def main():
    # QM_BUFR_KEEP=FOLDER/ keeps a copy of each message checked, to look at a refused one by hand.
    keep = os.environ.get("QM_BUFR_KEEP")
    if keep:
        shutil.copy(sys.argv[1], keep + os.path.basename(sys.argv[1]))
    msg, expect_file, tool = sys.argv[1:4]
    with open(expect_file) as f:
        exp = json.load(f)
    decoded = {"ecCodes": eccodes(msg), "wreport": wreport(msg, tool)}
    levels_of = {}
    for name, (hdr, values) in decoded.items():
        want = {"edition": 4, "category": 2, "update_sequence": exp["update_sequence"],
                "master_version": exp["master_version"], "subsets": 1, "descriptors": exp["descriptors"]}
        for k, v in want.items():
            if hdr[k] != v:
                fail(f"{name}: {k} is {hdr[k]}, expected {v}")
        levels = replicated(values, "031002", LEVEL_CODES, f"{name} level")
        shears = replicated(values, "031001", SHEAR_CODES, f"{name} shear")
        for s in shears:
            if s["008042"] != 0x4800:
                fail(f"{name}: shear significance {s['008042']}")
        check_levels(levels, exp, name)
        levels_of[name] = (levels, shears)
    a, b = levels_of["ecCodes"], levels_of["wreport"]
    if len(a[0]) != len(b[0]) or len(a[1]) != len(b[1]):
        fail("the decoders disagree on the counts")
    else:
        for x, y in zip(a[0] + a[1], b[0] + b[1]):
            for k in x:
                if not close(x[k], y[k], 1e-6):
                    fail(f"the decoders disagree on {k}: {x[k]} and {y[k]}")
                    break
    if failures:
        for f in failures[:40]:
            print(f)
        print(f"{len(failures)} problems")
        return 1
    print(f"ok: {len(a[0])} levels, {len(a[1])} shears, decoded alike by ecCodes and wreport")
    return 0


if __name__ == "__main__":
    sys.exit(main())
