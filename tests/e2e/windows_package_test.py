"""The zip a Windows user unpacks (make package), made by cpack from the build
folder into a temporary one: the programs as built (stripped, their debug
copies left out), the sample genome with its own LF line ends, and README.txt
with the version filled in and CR LF line ends throughout.

    windows_package_test.py BUILD_FOLDER SOURCE_FOLDER VERSION
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD = SOURCE = VERSION = None


class Package(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.output = tempfile.mkdtemp(prefix="torvapex-package-")
        made = subprocess.run(
            ["cpack", "-G", "ZIP", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
             "-B", cls.output], capture_output=True, text=True, timeout=300)
        if made.returncode != 0:
            raise AssertionError("cpack failed:\n%s\n%s" % (made.stdout, made.stderr))
        [name] = [n for n in os.listdir(cls.output) if n.endswith(".zip")]
        cls.name = name
        with zipfile.ZipFile(os.path.join(cls.output, name)) as archive:
            cls.members = {info.filename: archive.read(info)
                           for info in archive.infolist() if not info.is_dir()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.output, ignore_errors=True)

    def member(self, name):
        top = self.name[:-len(".zip")]
        return self.members["%s/%s" % (top, name)]

    def test_the_zip_holds_the_programs_the_sample_and_the_readme(self):
        self.assertTrue(self.name.startswith("torvapex-%s-windows-" % VERSION), self.name)
        files = sorted(name.split("/", 1)[1] for name in self.members)
        for name in ("README.txt", "kelbrant.fa", "torvapex.exe"):
            self.assertIn(name, files)
        # The copies with debug symbols stay in the build folder.
        self.assertEqual([name for name in files if name.endswith("-debug.exe")], [])

    def test_the_program_is_the_stripped_one_of_the_build(self):
        with open(os.path.join(BUILD, "torvapex.exe"), "rb") as f:
            self.assertEqual(self.member("torvapex.exe"), f.read())

    def test_the_sample_keeps_its_line_ends(self):
        with open(os.path.join(SOURCE, "data", "kelbrant.fa"), "rb") as f:
            sample = f.read()
        self.assertEqual(self.member("kelbrant.fa"), sample)
        self.assertNotIn(b"\r", sample)

    def test_readme_has_cr_lf_line_ends_and_the_version(self):
        readme = self.member("README.txt")
        self.assertEqual(readme.count(b"\n"), readme.count(b"\r\n"))
        self.assertEqual(readme.count(b"\r"), readme.count(b"\r\n"))
        with open(os.path.join(SOURCE, "packaging", "windows-readme.txt"), "rb") as f:
            source = f.read()
        self.assertEqual(readme, source.replace(b"@PROJECT_VERSION@", VERSION.encode())
                         .replace(b"\n", b"\r\n"))
        self.assertIn(b'titled "TORVAPEX %s"' % VERSION.encode(), readme)
        # Plain ASCII: Notepad and a console's "type" show it alike.
        self.assertTrue(all(byte < 128 for byte in readme))


def main():
    global BUILD, SOURCE, VERSION
    arguments = [a for a in sys.argv[1:] if not a.startswith("-")]
    if len(arguments) != 3:
        raise SystemExit("usage: %s BUILD_FOLDER SOURCE_FOLDER VERSION" % sys.argv[0])
    BUILD, SOURCE = (os.path.abspath(a) for a in arguments[:2])
    VERSION = arguments[2]
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if a.startswith("-")])


if __name__ == "__main__":
    main()
