#!/usr/bin/env python3
"""Writes the wind limit table fixtures (tests/data/windlayers) and the fuzz corpus
(tests/data/fuzz/windlayers), independently of the code under test.

Speed table: 21 rows every 1000 m, 8 sectors of 45 degrees; limit(j, k) = 10 + j + k / 2.
Shear table: 51 rows every 500 m, steps 500/1000/2000/3000 m; limit(j, k) = 5 + j / 10 + k.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "data", "windlayers"))
FUZZ = os.path.normpath(os.path.join(HERE, "..", "..", "data", "fuzz", "windlayers"))


def num(v, sep):
    # The shortest text that reads back to the same double, without a trailing ".0".
    s = repr(float(v))
    return (s[:-2] if s.endswith(".0") else s).replace(".", sep)


def speed_rows(sep):
    rows = [["Высота\\напр-ие"] + ["%d±22%s5°" % (45 * k, sep) for k in range(8)]]
    for j in range(21):
        rows.append(["%d" % (1000 * j)] + [num(10 + j + k / 2, sep) for k in range(8)])
    return rows


def grad_rows(sep):
    rows = [["Высота\\Градиент"] + ["м/с на %d м" % h for h in (500, 1000, 2000, 3000)]]
    for j in range(51):
        rows.append(["%d" % (500 * j)] + [num(5 + j / 10 + k, sep) for k in range(4)])
    return rows


def text(rows, eol="\r\n", joiner="\t"):
    return "".join(joiner.join(r) + eol for r in rows)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    files = {}
    # As the workstation writes them: Windows-1251, CR LF, the ',' separator.
    files["speed_cp1251_comma.txt"] = text(speed_rows(",")).encode("cp1251")
    files["grad_cp1251_comma.txt"] = text(grad_rows(",")).encode("cp1251")
    # As another tool may write them: UTF-8, LF, '.', doubled and trailing tabs, no final line break.
    files["speed_utf8_point.txt"] = text(speed_rows("."), eol="\n", joiner="\t\t")[:-1].encode("utf-8") + b"\t"
    # The header of sector 1 differs (20 instead of 22.5 degrees wide).
    bad = speed_rows(",")
    bad[0][2] = "45±20,0°"
    files["speed_bad_header.txt"] = text(bad).encode("cp1251")
    # Row 3 carries one value more than the table has sectors.
    wide = speed_rows(",")
    wide[3].append("99")
    files["speed_too_wide.txt"] = text(wide).encode("cp1251")
    for name, data in files.items():
        write(DATA, name, data)

    corpus = dict(files)
    corpus["empty.txt"] = b""
    corpus["utf16_bom.txt"] = b"\xff\xfe" + text(speed_rows(",")[:3]).encode("utf-16-le")
    corpus["utf8_bom.txt"] = b"\xef\xbb\xbf" + text(grad_rows(".")[:4]).encode("utf-8")
    corpus["too_many_rows.txt"] = text(speed_rows(",") + [["1", "2"]] * 5).encode("cp1251")
    corpus["odd_numbers.txt"] = text(
        [speed_rows(",")[0], ["0", "1e999", "-0", "1,2,3", "nan", "inf", "+-1", " 7 ", "1e-320"]]).encode("cp1251")
    corpus["line_breaks.txt"] = b"\r\r\n\n\t\t\r\n" + text(speed_rows(",")[:2], eol="\r").encode("cp1251")
    corpus["junk.bin"] = bytes((i * 37 + 11) % 256 for i in range(600))
    for name, data in corpus.items():
        write(FUZZ, name, data)


if __name__ == "__main__":
    main()
