#!/usr/bin/env python3
"""Installs the build tree into a temporary DESTDIR with `cmake --install`, checks the installed layout
(programs, desktop entry, file types, icons), then starts the installed workstation headless with a fresh
home and no QMETEO_ROOT: it must keep its data under XDG_DATA_HOME, make its geoid grid, stop cleanly on
SIGTERM, and register its file types for the installed path."""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

MIME_NS = "{http://www.freedesktop.org/standards/shared-mime-info}"
PROGRAMS = {"qmeteo", "qmeteo-decode", "qmeteo-discosim", "qmeteo-export", "qmeteo-flightgen", "qmeteo-geoidgrid",
            "qmeteo-mailsend", "qmeteo-stationsim", "qmeteo-synth"}
# Each file type and the texts "qmeteo -REGEXT" registers for it.
FILE_TYPES = {
    "application/x-qmeteo-qmdf": ("Файл телеметрии QuorvanMeteo", "*.qmdf"),
    "application/x-qmeteo-qmsl": ("Файл протокола QuorvanMeteo", "*.qmsl"),
}
GEOID_GRID_BYTES = 149368328
ARGS = None


def staged(path):
    """Where an installed absolute path lies under the temporary DESTDIR."""
    return os.path.join(Installation.destdir, path.lstrip("/"))


def read_desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    keys = {}
    group = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                k, v = line.split("=", 1)
                keys[k] = v
    return keys


def exec_program(exec_value):
    """The program of an Exec value: the first argument, unquoted as the desktop entry rules say."""
    if exec_value.startswith('"'):
        out, i = "", 1
        while exec_value[i] != '"':
            if exec_value[i] == "\\":
                i += 1
            out += exec_value[i]
            i += 1
        return out
    return exec_value.split(" ", 1)[0]


def mime_types(path):
    """{type: (default comment, glob)} of a shared-mime-info package."""
    root = ET.parse(path).getroot()
    types = {}
    for t in root.findall(MIME_NS + "mime-type"):
        comments = [c.text for c in t.findall(MIME_NS + "comment") if not c.attrib]
        globs = [g.get("pattern") for g in t.findall(MIME_NS + "glob")]
        types[t.get("type")] = (comments[0] if comments else None, globs[0] if globs else None)
    return types


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


class Installation:
    """The one installation every check reads, made once for the whole run."""

    tmp = None
    destdir = None


def setUpModule():
    Installation.tmp = tempfile.mkdtemp(prefix="qm_install_")
    Installation.destdir = os.path.join(Installation.tmp, "dest")
    env = dict(os.environ, DESTDIR=Installation.destdir)
    run = subprocess.run([ARGS.cmake, "--install", ARGS.build_dir], env=env, capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError("cmake --install failed:\n" + run.stdout + run.stderr)


def tearDownModule():
    shutil.rmtree(Installation.tmp, ignore_errors=True)


class InstalledLayout(unittest.TestCase):
    """Programs, desktop entry, file types and icons where a Debian user expects them."""

    def test_programs_and_nothing_else_in_the_binary_folder(self):
        bindir = staged(ARGS.bindir)
        self.assertEqual(set(os.listdir(bindir)), PROGRAMS)
        for name in PROGRAMS:
            with self.subTest(program=name):
                self.assertTrue(os.access(os.path.join(bindir, name), os.X_OK))
        self.assertTrue(os.path.isfile(os.path.join(staged(ARGS.datadir), "qmeteo", "installed")))

    def test_desktop_entry(self):
        entry = os.path.join(staged(ARGS.datadir), "applications", "qmeteo.desktop")
        if shutil.which("desktop-file-validate"):
            check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            self.assertEqual(check.stdout + check.stderr, "")
        keys = read_desktop_entry(entry)
        self.assertEqual(keys.get("Type"), "Application")
        # The installed program by its full path, not the staging folder it was checked in.
        self.assertEqual(exec_program(keys["Exec"]), os.path.join(ARGS.bindir, "qmeteo"))
        self.assertTrue(keys["Exec"].endswith(" %f"), keys["Exec"])
        self.assertEqual(set(filter(None, keys["MimeType"].split(";"))), set(FILE_TYPES))
        icons = os.path.join(staged(ARGS.datadir), "icons", "hicolor")
        self.assertTrue(os.path.isfile(os.path.join(icons, "scalable", "apps", keys["Icon"] + ".svg")))
        self.assertEqual(png_size(os.path.join(icons, "48x48", "apps", keys["Icon"] + ".png")), (48, 48))

    def test_file_types_and_their_icons(self):
        package = os.path.join(staged(ARGS.datadir), "mime", "packages", "qmeteo.xml")
        check = subprocess.run(["xmllint", "--noout", package], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stderr)
        self.assertEqual(mime_types(package), FILE_TYPES)
        icons = os.path.join(staged(ARGS.datadir), "icons", "hicolor")
        for mime in FILE_TYPES:
            with self.subTest(type=mime):
                name = mime.replace("/", "-")
                svg = os.path.join(icons, "scalable", "mimetypes", name + ".svg")
                check = subprocess.run(["xmllint", "--noout", svg], capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, svg + ": " + check.stderr)
                self.assertEqual(png_size(os.path.join(icons, "48x48", "mimetypes", name + ".png")), (48, 48))
        if shutil.which("update-mime-database"):
            # The desktop's own compiler reads the package and finds every glob.
            db = os.path.join(Installation.tmp, "mimedb")
            os.makedirs(os.path.join(db, "packages"))
            shutil.copy(package, os.path.join(db, "packages"))
            run = subprocess.run(["update-mime-database", db], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(db, "globs2"), encoding="utf-8") as f:
                globs = f.read()
            for mime, (_, glob) in FILE_TYPES.items():
                self.assertIn(f"{mime}:{glob}", globs)


class InstalledWorkstation(unittest.TestCase):
    """The installed qmeteo with a fresh home, no QMETEO_ROOT and no display."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qm_installed_run_")
        for d in ("home", "data", "config", "runtime"):
            os.makedirs(os.path.join(self.tmp, d))
        os.chmod(os.path.join(self.tmp, "runtime"), 0o700)
        self.env = {
            "HOME": os.path.join(self.tmp, "home"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "runtime"),
            "QT_QPA_PLATFORM": "offscreen",
            "PATH": "/usr/bin:/bin",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.qmeteo = os.path.join(staged(ARGS.bindir), "qmeteo")
        self.root = os.path.join(self.tmp, "data", "qmeteo")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def work_log(self):
        logs = os.path.join(self.root, "qmetsysdata", "WorkLogs")
        text = ""
        if os.path.isdir(logs):
            for name in sorted(os.listdir(logs)):
                if name.startswith("qm_work_"):
                    with open(os.path.join(logs, name), "rb") as f:
                        text += f.read().decode("utf-16-le", errors="replace")
        return text

    def wait_for_log(self, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.work_log():
                return True
            time.sleep(0.2)
        return False

    def test_starts_headless_with_its_data_under_xdg_data_home_and_stops_on_sigterm(self):
        proc = subprocess.Popen([self.qmeteo, "-nogui", "-nosplash"], env=self.env, cwd=self.tmp,
                                stdin=subprocess.DEVNULL)
        try:
            self.assertTrue(self.wait_for_log("Forms creating...", 180), self.work_log())
            time.sleep(0.5)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=60), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        log = self.work_log()
        self.assertIn("Shutdown done.", log)
        self.assertTrue(log.endswith("<<<\r\n"), log[-200:])
        # The first start made the geoid grid from PROJ's EGM96 grid with the installed converter.
        grid = os.path.join(self.root, "qmetsysdata", "egm2008wgs84.dat")
        if os.path.isfile(ARGS.egm96_grid):
            self.assertEqual(os.path.getsize(grid), GEOID_GRID_BYTES)
            self.assertIn("Geoid grid made by " + os.path.join(staged(ARGS.bindir), "qmeteo-geoidgrid"), log)
            self.assertIn("geoid model EGM96", log)
        else:
            self.assertIn("is missing (package proj-data)", log)
        self.assertTrue(os.path.isfile(os.path.join(self.root, "qmetsysdata", "config.dat")))
        # Nothing beside the writable installed program, nothing under the home's default data folder.
        self.assertEqual(set(os.listdir(staged(ARGS.bindir))), PROGRAMS)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "home", ".local", "share", "qmeteo")))

    def test_file_type_registration_points_at_the_installed_program(self):
        run = subprocess.run([self.qmeteo, "-REGEXT"], env=self.env, cwd=self.tmp, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 777 & 0xFF, run.stderr)
        system = mime_types(os.path.join(staged(ARGS.datadir), "mime", "packages", "qmeteo.xml"))
        system_entry = read_desktop_entry(os.path.join(staged(ARGS.datadir), "applications", "qmeteo.desktop"))
        data = os.path.join(self.tmp, "data")
        for ext in ("qmdf", "qmsl"):
            with self.subTest(extension=ext):
                keys = read_desktop_entry(os.path.join(data, "applications", f"QMeteo_{ext}_file.desktop"))
                self.assertEqual(exec_program(keys["Exec"]), os.path.realpath(self.qmeteo))
                self.assertEqual(keys.get("Icon"), system_entry["Icon"])
                user = mime_types(os.path.join(data, "mime", "packages", f"QMeteo_{ext}_file.xml"))
                self.assertEqual(len(user), 1)
                mime, texts = next(iter(user.items()))
                self.assertEqual(keys["MimeType"], mime + ";")
                # The user's registration and the installed package describe the type alike.
                self.assertEqual(system.get(mime), texts)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--cmake", "--build-dir", "--bindir", "--datadir", "--egm96-grid"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
