#!/usr/bin/env python3
"""Structural checker of an upper-air TEMP message (parts A to D, fixed, mobile or ship station), written
apart from the workstation's coder. Usage: temp_check.py MESSAGE LEVELS.json

It checks the form (five-character groups, ten groups a line, "=" ending each part, the parts and their
section indicators in order, day + 50 when speeds are in knots, standard surfaces in order) and decodes the
pressures, heights, temperatures, depressions and winds back, comparing them with the level rows of the
JSON dump within the resolution of the code. Exit 0 when the message passes, 1 with one line per fault."""
import json
import sys

# Pressures are rounded to tenths first and then to whole units (halves to even), so a coded pressure may
# lie up to 0.55 from the value: 874.51 -> 874.5 -> 874.
PRESSURE_RESOLUTION = 0.551

STANDARD_LOW = [1000, 925, 850, 700, 500, 400, 300, 250, 200, 150, 100]
STANDARD_HIGH = [70, 50, 30, 20, 10]
PP_LOW = {"00": 1000, "92": 925, "85": 850, "70": 700, "50": 500, "40": 400, "30": 300, "25": 250,
          "20": 200, "15": 150, "10": 100}
PP_HIGH = {"70": 70, "50": 50, "30": 30, "20": 20, "10": 10}
KNOTS = 1.943844494
BIT_SURFACE = 0x80000000
BIT_STANDARD = 0x08000000
BIT_SIG_TU = 0x20000000 | 0x10000000 | 0x04000000
BIT_TROPOPAUSE = 0x04000000
BIT_WIND = 0x01000000
BIT_DIRECTION = 0x00800000
BIT_BELOW_GROUND = 0x00000001


class Checker:
    def __init__(self, levels):
        self.faults = []
        self.rows = levels["rows"]
        self.station = levels["station"]
        self.knots = levels["knots"]

    def fault(self, part, text):
        self.faults.append("%s: %s" % (part, text))

    # ---- decoders ----
    def temperature(self, part, ttt, expected, where):
        if ttt == "///":
            if expected is not None and expected > -999:
                self.fault(part, "%s: temperature missing, level has %.2f" % (where, expected))
            return
        if not ttt.isdigit():
            self.fault(part, "%s: temperature %r is not digits" % (where, ttt))
            return
        tenths = int(ttt)
        value = tenths / 10.0 if tenths % 2 == 0 else -tenths / 10.0
        if expected is None or expected <= -999:
            self.fault(part, "%s: temperature %s for a level without one" % (where, ttt))
        elif abs(value - expected) > 0.15:
            self.fault(part, "%s: temperature %s decodes to %.1f, level has %.2f" % (where, ttt, value, expected))

    def depression(self, part, dd, row, where):
        if dd == "//":
            return  # humidity unknown, rounding to 0 %, or a depression beyond the code
        if not dd.isdigit():
            self.fault(part, "%s: depression %r is not digits" % (where, dd))
            return
        code = int(dd)
        if 51 <= code <= 55:
            self.fault(part, "%s: depression code %s is not used" % (where, dd))
            return
        expected = row.get("TD")
        if expected is None:
            self.fault(part, "%s: depression %s for a level without one" % (where, dd))
            return
        expected = abs(expected)
        if code <= 50:
            ok = abs(code / 10.0 - expected) <= 0.06 or (code == 50 and 5.0 <= expected < 5.5)
        elif code == 56:
            ok = 5.45 <= expected < 6.55
        else:
            ok = abs(code - 50 - expected) <= 0.55
        if not ok:
            self.fault(part, "%s: depression %s, level has %.2f" % (where, dd, expected))

    def wind(self, part, group, row, where):
        if group == "/////":
            if row.get("V") is not None and row.get("D") is not None:
                self.fault(part, "%s: wind missing for a level that has one" % where)
            return
        if not group.isdigit():
            self.fault(part, "%s: wind %r is not digits" % (where, group))
            return
        ddd = int(group[:3])
        speed = int(group[3:])
        extra = ddd % 5
        ddd -= extra
        speed += 100 * extra
        v = row.get("V")
        d = row.get("D")
        if v is None or d is None:
            self.fault(part, "%s: wind %s for a level without one" % (where, group))
            return
        units = v * KNOTS if self.knots else v
        if abs(speed - units) > 0.51:
            self.fault(part, "%s: speed %d, level has %.2f" % (where, speed, units))
        if speed == 0:
            if ddd != 0:
                self.fault(part, "%s: calm wind with direction %d" % (where, ddd))
            return
        if ddd == 0 or ddd > 360:
            self.fault(part, "%s: direction %d" % (where, ddd))
            return
        diff = abs((ddd - d + 180.0) % 360.0 - 180.0)
        if diff > 2.6:
            self.fault(part, "%s: direction %d, level has %.1f" % (where, ddd, d))

    def height(self, part, p, hhh, row, where):
        if not hhh.isdigit():
            self.fault(part, "%s: height %r is not digits" % (where, hhh))
            return
        h = row["H"]
        if h < 0:
            h = abs(h) + 500
        if p >= 700:
            unit, expected = 1.0, h % 1000
        else:
            unit, expected = 10.0, (h / 10.0) % 1000
        diff = abs(int(hhh) - expected)
        diff = min(diff, 1000 - diff)
        if diff > 0.51 + 1.0 / unit:
            self.fault(part, "%s: height %s, level has %.1f" % (where, hhh, row["H"]))

    # ---- rows ----
    def standard_row(self, p):
        for r in self.rows:
            if r["flg"] & BIT_STANDARD and abs(r["P"] - p) < 1.5:
                return r
        return None

    def row_at(self, ppp, high, bits, reduced):
        """The row with one of the bits whose coded pressure is ppp."""
        code = int(ppp)
        best = None
        for r in self.rows:
            if not r["flg"] & bits or r["flg"] & BIT_SURFACE:
                continue
            p = r["P"]
            if (p < 100) != high:
                continue
            value = p * 10 if high else p
            if reduced:
                d = abs((value - code + 500) % 1000 - 500)
            else:
                d = abs(value - code)
            if d <= PRESSURE_RESOLUTION and (best is None or d < best[0]):
                best = (d, r)
        return None if best is None else best[1]

    # ---- parts ----
    def check_form(self, part, lines, last_part):
        for i, line in enumerate(lines):
            groups = line.split()
            is_last = i == len(lines) - 1
            if not is_last and len(groups) != 10:
                self.fault(part, "line %d holds %d groups" % (i + 1, len(groups)))
            if is_last and len(groups) > 10:
                self.fault(part, "last line holds %d groups" % len(groups))
        if not lines[-1].endswith("="):
            self.fault(part, "does not end with \"=\"")

    def groups_of(self, part, lines):
        text = " ".join(lines)
        if text.endswith("="):
            text = text[:-1]
        groups = text.split()
        for g in groups[1:]:
            if len(g) != 5 and g != "NIL":
                self.fault(part, "group %r is not of five characters" % g)
        return groups

    def header(self, part, letters, groups):
        """Indicator, call sign, date and station groups; returns the index of the first data group."""
        ind = groups[0]
        if len(ind) != 4 or ind[2:] != letters or ind[:2] not in ("TT", "II", "UU", "XX"):
            self.fault(part, "indicator %r" % ind)
            return None, len(groups)
        kind = ind[:2]
        i = 1
        if kind in ("II", "UU"):
            i += 1  # call sign
        date = groups[i] if i < len(groups) else ""
        if len(date) == 5 and date[:4].isdigit():
            day = int(date[:2])
            if self.knots and not 51 <= day <= 81:
                self.fault(part, "day %s without the 50 of speeds in knots" % date[:2])
            if not self.knots and not 1 <= day <= 31:
                self.fault(part, "day %s" % date[:2])
        else:
            self.fault(part, "date group %r" % date)
        i += 1
        return kind, i

    def position(self, part, kind, groups, i):
        if i + 2 >= len(groups) or not groups[i].startswith("99") or groups[i + 1][0] not in "1357":
            self.fault(part, "position groups missing")
            return i
        i += 3
        if kind == "II":
            i += 1
        return i

    def standard_triples(self, part, groups, i, pp_table, allowed):
        seen = []
        while i + 2 < len(groups) and groups[i][:2] in pp_table and not groups[i].startswith(("88", "77", "66")):
            p = pp_table[groups[i][:2]]
            where = "%s hPa" % p
            row = self.standard_row(p)
            if row is None:
                self.fault(part, "%s: no such surface in the levels" % where)
            else:
                self.height(part, p, groups[i][2:], row, where)
                if row["flg"] & BIT_BELOW_GROUND:
                    if groups[i + 1] != "/////":
                        self.fault(part, "%s: values under the ground" % where)
                else:
                    tt = groups[i + 1]
                    if tt != "/////":
                        self.temperature(part, tt[:3], row["T"], where)
                        self.depression(part, tt[3:], row, where)
                    self.wind(part, groups[i + 2], row, where)
            seen.append(p)
            i += 3
        order = [p for p in allowed if p in seen]
        if seen != order:
            self.fault(part, "standard surfaces out of order: %s" % seen)
        return i

    def tropopauses_and_winds(self, part, groups, i, high):
        while i < len(groups) and groups[i].startswith("88"):
            if groups[i] == "88999":
                i += 1
                break
            row = self.row_at(groups[i][2:], high, BIT_TROPOPAUSE, False)
            where = "tropopause %s" % groups[i]
            if row is None:
                self.fault(part, "%s: no tropopause level at that pressure" % where)
            elif i + 2 < len(groups):
                self.temperature(part, groups[i + 1][:3], row["T"], where)
                self.depression(part, groups[i + 1][3:], row, where)
                self.wind(part, groups[i + 2], row, where)
            i += 3
        while i < len(groups) and groups[i][:2] in ("77", "66"):
            if groups[i] == "77999":
                i += 1
                break
            row = self.row_at(groups[i][2:], high, BIT_WIND, False)
            where = "maximum wind %s" % groups[i]
            if row is None:
                self.fault(part, "%s: no wind level at that pressure" % where)
            elif i + 1 < len(groups):
                self.wind(part, groups[i + 1], row, where)
            i += 2
            if i < len(groups) and groups[i].startswith("4"):
                i += 1
        return i

    def significant(self, part, groups, i, high, bits, is_wind):
        expected_nn = 1
        while i + 1 < len(groups) and len(groups[i]) == 5 and groups[i][0] == groups[i][1] and groups[i][0] != "0" \
                and groups[i] not in ("21212", "31313", "41414", "61616"):
            nn = int(groups[i][0])
            if nn != expected_nn:
                self.fault(part, "level number %s, expected %d%d" % (groups[i][:2], expected_nn, expected_nn))
            expected_nn = expected_nn % 9 + 1
            row = self.row_at(groups[i][2:], high, bits, True)
            where = "level %s" % groups[i]
            if row is None:
                self.fault(part, "%s: no such level" % where)
            elif is_wind:
                self.wind(part, groups[i + 1], row, where)
            else:
                self.temperature(part, groups[i + 1][:3], row["T"], where)
                self.depression(part, groups[i + 1][3:], row, where)
            i += 2
        return i

    def surface(self, part, groups, i, prefix, with_wind):
        g = groups[i] if i < len(groups) else ""
        if not g.startswith(prefix):
            self.fault(part, "surface group %r" % g)
            return i + 1
        st = self.station
        if abs((st["P"] - int(g[2:]) + 500) % 1000 - 500) > PRESSURE_RESOLUTION:
            self.fault(part, "surface pressure %s, station has %.2f" % (g, st["P"]))
        i += 1
        if with_wind is None:
            return i
        self.temperature(part, groups[i][:3], st["T"], "surface")
        self.depression(part, groups[i][3:], st, "surface")
        i += 1
        if with_wind:
            self.wind(part, groups[i], st, "surface")
            i += 1
        return i

    def check(self, lines):
        parts = []
        current = []
        for line in lines:
            current.append(line)
            if line.endswith("="):
                parts.append(current)
                current = []
        if current:
            parts.append(current)
        letters = ["AA", "BB", "CC", "DD"]
        idx = 0
        for lines_of_part in parts:
            # Header lines stand before a part's indicator; end lines form a "part" of their own.
            start = next((k for k, l in enumerate(lines_of_part) if len(l) > 5 and l[2:4] in letters and l[4:6] == "  "),
                         None)
            if start is None:
                continue  # an end line or header text of its own
            body = lines_of_part[start:]
            part = "part " + body[0][2:4]
            if idx >= 4 or body[0][2:4] != letters[idx]:
                self.fault(part, "out of order (expected %s)" % (letters[idx] if idx < 4 else "no more parts"))
                idx += 1
                continue
            self.check_form(part, body, idx == 3)
            self.check_part(idx, part, self.groups_of(part, body))
            idx += 1
        if idx not in (2, 4):
            self.fault("message", "%d parts" % idx)

    def check_part(self, idx, part, groups):
        kind, i = self.header(part, ["AA", "BB", "CC", "DD"][idx], groups)
        if kind is None:
            return
        nil = groups[-1] == "NIL"
        if kind in ("II", "UU") and not (idx == 3 and nil):
            i = self.position(part, kind, groups, i)
        elif kind not in ("II", "UU"):
            i += 1  # IIiii
        if idx == 0:
            i = self.surface(part, groups, i, "99", True)
            i = self.standard_triples(part, groups, i, PP_LOW, STANDARD_LOW)
            i = self.tropopauses_and_winds(part, groups, i, False)
        elif idx == 1:
            i = self.surface(part, groups, i, "00", False)
            i = self.significant(part, groups, i, False, BIT_SIG_TU, False)
            if i < len(groups) and groups[i] == "21212":
                i = self.surface(part, groups, i + 1, "00", None)
                self.wind(part, groups[i], self.station, "surface")
                i = self.significant(part, groups, i + 1, False, BIT_WIND | BIT_DIRECTION, True)
            else:
                self.fault(part, "no 21212 section")
            if i < len(groups) and groups[i] == "31313":
                i += 3
                if i < len(groups) and groups[i].startswith("9"):
                    i += 1
            else:
                self.fault(part, "no 31313 section")
            if i < len(groups) and groups[i] == "41414":
                i += 2
            if i < len(groups) and groups[i] == "61616":
                i = len(groups)
        elif nil:
            i += 1
        elif idx == 2:
            i = self.standard_triples(part, groups, i, PP_HIGH, STANDARD_HIGH)
            i = self.tropopauses_and_winds(part, groups, i, True)
        else:
            i = self.significant(part, groups, i, True, BIT_SIG_TU, False)
            if i < len(groups) and groups[i] == "21212":
                i = self.significant(part, groups, i + 1, True, BIT_WIND | BIT_DIRECTION, True)
        if i != len(groups):
            self.fault(part, "groups left over from %r: %s" % (groups[i] if i < len(groups) else "", groups[i:]))


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[1], file=sys.stderr)
        return 2
    raw = open(argv[1], "rb").read()
    if raw and not raw.endswith(b"\r\n"):
        print("message: does not end with CR LF")
        return 1
    if b"\n" in raw.replace(b"\r\n", b""):
        print("message: a line end other than CR LF")
        return 1
    lines = [l for l in raw.decode("cp1251").split("\r\n") if l]
    with open(argv[2], encoding="utf-8") as f:
        levels = json.load(f)
    checker = Checker(levels)
    checker.check(lines)
    for fault in checker.faults:
        print(fault)
    return 1 if checker.faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
