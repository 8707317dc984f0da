#!/usr/bin/python3
"""Saves a known store with the C++ writer and checks every record with config_reader.

Usage: check_config_reader.py WRITER_PROGRAM
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import config_reader  # noqa: E402

SECRET_TEXT = "s3cret-Pässword"
SECRET_KEY = bytes.fromhex("a1b2c3d4e5f60718293a4b5c6d7e8f90")


def expected_records(root):
    del root  # stored paths carry the token, never the folder
    return {
        "station.name": {"type": "String", "value": "Полярная станция «Север»"},
        "station.index": {"type": "Ordinal", "value": 26063},
        "station.offset": {"type": "Ordinal", "value": -5000000000},
        "station.height": {"type": "Float", "value": 4.5},
        "sound.enabled": {"type": "Flag", "value": True},
        "sound.muted": {"type": "Flag", "value": False},
        "device.blob": {"type": "Binary", "value": "00017fff"},
        "paths.archive": {"type": "String", "value": "%QMETROOT%\\archive"},
        "window.main": {"type": "String", "value": "10,20,800,600"},
        # Defaults every store gets on its first start.
        ".info.RadioZondType": {"type": "String", "value": "19"},
        ".info.ORP": {"type": "String", "value": "5"},
        ".info.a4": {"type": "String", "value": "8"},
        ".info.IspMSle": {"type": "String", "value": "08"},
        "smooth.humi.coef": {"type": "Float", "value": 1.9},
        "smooth.temp.coef": {"type": "Float", "value": 2.1},
        "smooth.coords.coef": {"type": "Float", "value": 3.4},
        "smooth.count": {"type": "Ordinal", "value": 54},
        "Tuner.AutoLNADistance": {"type": "Float", "value": 40000.0},
        "Tuner.AutoLNAangle": {"type": "Float", "value": 30.0},
        "telegram.msgheight": {"type": "Float", "value": 100.0},
        "OptionsVersion": {"type": "Ordinal", "value": 5},
    }


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def main(argv):
    writer = argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="qm_config_reader_") as root:
        subprocess.run([writer, root], check=True)
        path = os.path.join(root, "qmetsysdata", "config.dat")
        with open(path, "rb") as f:
            data = f.read()

        records = config_reader.parse_config(data)
        stream = config_reader.inflate_records(data)
        check(config_reader.header_count(data) == len(records), "header count differs from records", failures)
        check(all(r["filler"] <= 254 for r in records), "a record filler byte is 255", failures)
        check(all(r["data"] for r in records), "an empty value was written", failures)

        got = config_reader.read_config(path)
        expected = expected_records(root)
        secrets = {name: got.pop(name, None) for name in ("$rc.pwd", "Eth.SK.0042")}
        for name, value in sorted(expected.items()):
            check(got.get(name) == value, "%s: expected %r, got %r" % (name, value, got.get(name)), failures)
        extra = sorted(set(got) - set(expected))
        check(not extra, "unexpected records %r" % extra, failures)

        for name, value in secrets.items():
            check(value is not None and value["type"] == "String"
                  and value["value"].startswith("{QMPROT1}"), "%s is not protected: %r" % (name, value), failures)
        for needle in (SECRET_TEXT.encode("utf-16-le"), SECRET_TEXT.encode("utf-8"), SECRET_KEY):
            check(needle not in stream, "secret bytes %r found in the stream" % needle, failures)
        check(root.encode("utf-16-le") not in stream, "the data root folder was stored", failures)

        # The command line prints the same records as JSON.
        reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "config_reader.py")
        cli = subprocess.run([sys.executable, reader, path], check=True, capture_output=True)
        printed = json.loads(cli.stdout.decode("utf-8"))
        check(printed == config_reader.read_config(path), "CLI output differs from read_config", failures)

        # A damaged file is refused with status 1.
        damaged = os.path.join(root, "damaged.dat")
        with open(damaged, "wb") as f:
            f.write(data[:len(data) - 10])
        bad = subprocess.run([sys.executable, reader, damaged], capture_output=True)
        check(bad.returncode == 1 and bad.stderr, "a truncated file was not refused", failures)

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("config.dat checked: every record, type and value as written")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
