"""The Windows program as Explorer and the taskbar show it, read from the built
exe: its version resource (product name, version, description), its icon (the
images of the icon file beside it, each one in the exe), that it is stripped
while the copy with its debug symbols stays beside it, and the title of its
console window (in a real wine console on the X display).

    windows_exe_test.py BUILD_FOLDER/torvapex.exe VERSION

The PE file is read with the Python standard library (struct) alone.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
WINDOW_TIMEOUT = 30  # seconds

EXE = None
VERSION = None


class PeFile:
    """The headers, sections and resources of a PE file."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        data = self.data
        if data[:2] != b"MZ":
            raise ValueError("%s: not an MZ file" % path)
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("%s: no PE signature" % path)
        (self.machine, sections, _, self.symbol_table, self.symbol_count,
         optional_size, _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.resource_rva, self.resource_size = struct.unpack_from(
            "<II", data, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append((self._section_name(name), address,
                                  max(virtual_size, raw_size), raw_offset))

    def _section_name(self, raw):
        name = raw.rstrip(b"\0").decode("ascii")
        # "/4": a long name, kept in the string table after the symbols.
        if name.startswith("/") and self.symbol_table:
            strings = self.symbol_table + 18 * self.symbol_count
            start = strings + int(name[1:])
            name = self.data[start:self.data.index(b"\0", start)].decode("ascii")
        return name

    def offset(self, rva):
        for _, address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise ValueError("address %#x is in no section" % rva)

    def section_names(self):
        return [name for name, _, _, _ in self.sections]

    def section(self, wanted):
        for name, address, size, raw_offset in self.sections:
            if name == wanted:
                return self.data[raw_offset:raw_offset + size]
        return None

    def resources(self):
        """{(type, id): bytes} of every resource (the first language of each)."""
        base = self.offset(self.resource_rva)
        found = {}

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data,
                                                 base + directory + 16 + 8 * i)
                yield key, target

        for kind, kind_target in entries(0):
            for ident, ident_target in entries(kind_target & 0x7FFFFFFF):
                for _, leaf in entries(ident_target & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(rva)
                    found.setdefault((kind, ident), self.data[start:start + size])
        return found


def version_nodes(data, at=0, end=None):
    """The VS_VERSIONINFO tree: [(key, value bytes or text, children)]."""
    end = len(data) if end is None else end
    nodes = []
    while at + 6 <= end:
        length, value_length, text = struct.unpack_from("<HHH", data, at)
        if length == 0:
            break
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        if text:
            value = data[value_at:value_at + 2 * value_length].decode(
                "utf-16-le").rstrip("\0")
            value_end = value_at + 2 * value_length
        else:
            value = data[value_at:value_at + value_length]
            value_end = value_at + value_length
        children = version_nodes(data, (value_end + 3) & ~3, at + length)
        nodes.append((key, value, children))
        at = (at + length + 3) & ~3
    return nodes


class VersionResource(unittest.TestCase):

    def setUp(self):
        resources = PeFile(EXE).resources()
        self.assertIn((RT_VERSION, 1), resources)
        [(key, fixed, children)] = version_nodes(resources[(RT_VERSION, 1)])
        self.assertEqual(key, "VS_VERSION_INFO")
        self.fixed = fixed
        self.tables = {}
        for child_key, _, grandchildren in children:
            if child_key == "StringFileInfo":
                for table, _, strings in grandchildren:
                    self.tables[table] = {k: v for k, v, _ in strings}

    def test_strings_name_the_product_its_version_and_what_it_does(self):
        # US English, Unicode: what Explorer shows on any system.
        self.assertEqual(list(self.tables), ["040904B0"])
        strings = self.tables["040904B0"]
        self.assertEqual(strings.get("ProductName"), "TORVAPEX")
        self.assertEqual(strings.get("ProductVersion"), VERSION)
        self.assertEqual(strings.get("FileVersion"), VERSION)
        self.assertEqual(strings.get("FileDescription"),
                         "TORVAPEX in-silico double digest of DNA")
        self.assertEqual(strings.get("OriginalFilename"), "torvapex.exe")

    def test_fixed_part_holds_the_same_version(self):
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from(
            "<IIIIII", self.fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        parts = [int(p) for p in VERSION.split(".")] + [0, 0, 0]
        expected_ms = parts[0] << 16 | parts[1]
        expected_ls = parts[2] << 16 | parts[3]
        self.assertEqual((file_ms, file_ls), (expected_ms, expected_ls))
        self.assertEqual((product_ms, product_ls), (expected_ms, expected_ls))


class Icon(unittest.TestCase):

    def test_every_image_of_the_icon_file_is_in_the_exe(self):
        with open(os.path.join(os.path.dirname(EXE), "torvapex.ico"), "rb") as f:
            icon = f.read()
        _, kind, count = struct.unpack_from("<HHH", icon)
        self.assertEqual(kind, 1)
        images = {}
        for i in range(count):
            width, _, _, _, _, bits, size, offset = struct.unpack_from(
                "<BBBBHHII", icon, 6 + 16 * i)
            images[(width or 256, bits)] = icon[offset:offset + size]
        self.assertEqual(sorted(images), [(16, 32), (24, 32), (32, 32), (48, 32),
                                          (256, 32)])

        resources = PeFile(EXE).resources()
        groups = [key for key in resources if key[0] == RT_GROUP_ICON]
        self.assertEqual(len(groups), 1, "one icon group: %r" % groups)
        group = resources[groups[0]]
        _, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((kind, count), (1, len(images)))
        for i in range(count):
            width, _, _, _, _, bits, size, ident = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * i)
            image = resources.get((RT_ICON, ident))
            self.assertEqual(image, images[(width or 256, bits)],
                             "the %d-pixel image" % (width or 256))
            self.assertEqual(size, len(image))


class Stripped(unittest.TestCase):

    def test_the_program_has_no_symbols_and_its_copy_beside_it_has_them(self):
        program = PeFile(EXE)
        self.assertEqual(program.symbol_count, 0)
        self.assertEqual([n for n in program.section_names() if n.startswith(".debug")],
                         [])
        # What follows the (empty) symbol table is only the string table of the
        # long section names (".eh_frame"), and it ends the file.
        if program.symbol_table:
            strings = struct.unpack_from("<I", program.data, program.symbol_table)[0]
            self.assertEqual(program.symbol_table + strings, len(program.data))
            self.assertLess(strings, 64)

        copy = os.path.join(os.path.dirname(EXE), "torvapex-debug.exe")
        debug = PeFile(copy)
        self.assertGreater(debug.symbol_count, 0)
        self.assertIn(".debug_info", debug.section_names())
        self.assertIn(".debug_line", debug.section_names())
        # The same code and resources.
        self.assertEqual(program.section(".text"), debug.section(".text"))
        self.assertEqual(program.resources(), debug.resources())
        self.assertLess(os.path.getsize(EXE), os.path.getsize(copy) / 2)


def console_available():
    return bool(os.environ.get("DISPLAY")) and shutil.which("wineconsole") is not None


@unittest.skipUnless(console_available(), "a wine console on an X display only")
class ConsoleTitle(unittest.TestCase):

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool"] + list(arguments), capture_output=True,
                              timeout=WINDOW_TIMEOUT)

    def test_the_console_window_is_titled_with_the_program_and_its_version(self):
        folder = tempfile.mkdtemp(prefix="torvapex-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy2(EXE, folder)
        # Started as a double-click starts it: a console of its own, waiting
        # at the review screen.
        console = subprocess.Popen(["wineconsole", os.path.basename(EXE)], cwd=folder,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(self.end_console, console)
        title = "TORVAPEX %s" % VERSION
        deadline = time.monotonic() + WINDOW_TIMEOUT
        found = []
        while not found and time.monotonic() < deadline and console.poll() is None:
            found = self.xdotool("search", "--onlyvisible", "--name",
                                 "^%s$" % re.escape(title)).stdout.split()
            time.sleep(0.1)
        self.assertTrue(found, "no console window titled %r" % title)

    def end_console(self, console):
        """Ctrl-C ends the program, as the system does, and its window goes
        (found by its class, whatever its title)."""
        for window in self.xdotool("search", "--onlyvisible", "--class",
                                   "^conhost.exe$").stdout.split():
            self.xdotool("windowfocus", "--sync", window)
            self.xdotool("key", "ctrl+c")
        try:
            console.wait(timeout=WINDOW_TIMEOUT)
        except subprocess.TimeoutExpired:
            console.kill()
            raise


def main():
    global EXE, VERSION
    arguments = [a for a in sys.argv[1:] if not a.startswith("-")]
    if len(arguments) != 2:
        raise SystemExit("usage: %s TORVAPEX_EXE VERSION" % sys.argv[0])
    EXE, VERSION = os.path.abspath(arguments[0]), arguments[1]
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if a.startswith("-")])


if __name__ == "__main__":
    main()
