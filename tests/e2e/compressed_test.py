"""End to end, through pipes: a genome compressed as gzip, as BGZF and as several
members gives the report of the plain genome, byte for byte, whatever its name; a
damaged one gives failure 75 at the read (statement 78) once, after which Yes
finishes the run with a report and No ends the program without one."""

import gzip
import os
import shutil
import struct
import subprocess
import zlib

import e2e_support as e2e

SAMPLE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                           "data", "kelbrant.fa")
with open(SAMPLE_PATH, "rb") as sample_file:
    SAMPLE = sample_file.read()

BGZF_END = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")


def gzip_member(data, level=6):
    return gzip.compress(data, compresslevel=level, mtime=0)


def bgzf(data, block=65280, end_block=True):
    """BGZF as bgzip writes it: members of up to 64 KiB of text whose extra field
    holds the subfield BC with the block size, then the empty end-of-file block."""
    out = b""
    for start in range(0, len(data), block):
        piece = data[start:start + block]
        packer = zlib.compressobj(6, zlib.DEFLATED, -15)
        deflated = packer.compress(piece) + packer.flush()
        size = 18 + len(deflated) + 8
        out += (b"\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0"
                + struct.pack("<H", size - 1) + deflated
                + struct.pack("<II", zlib.crc32(piece), len(piece)))
    return out + (BGZF_END if end_block else b"")


def members(data, count):
    step = len(data) // count + 1
    return b"".join(gzip_member(data[i:i + step]) for i in range(0, len(data), step))


def flipped(data, offset):
    changed = bytearray(data)
    changed[offset] ^= 0x55
    return bytes(changed)


# Edits the input and output file names; then y at the review, Enter to start.
def edit_names(input_name, output_name):
    return "\n\n" + input_name + "\n" + output_name + "\n" + "\n" * 9 + "y\n\n"


ACCESS_ERROR = e2e.dialog(75, 78, "Path/File access error")


class CompressedInput(e2e.TestCase):

    def digest(self, name, data, answers_after=""):
        self.folder.write(name, data)
        report = name + ".csv"
        out, err, code = e2e.run_piped(self.folder, edit_names(name, report)
                                       + answers_after + "\n")
        return out, err, code, report

    def test_every_compressed_form_gives_the_plain_report(self):
        out, err, code, report = self.digest("plain.fa", SAMPLE)
        self.assertEqual((code, err), (0, b""))
        plain = self.folder.read(report)
        self.assertBytes(plain, e2e.expected_report(SAMPLE), "plain report")
        forms = {
            "gzip.fa.gz": gzip_member(SAMPLE),
            "gzip-best.fa.gz": gzip_member(SAMPLE, 9),
            "bgzf.fa.gz": bgzf(SAMPLE),
            "bgzf-small-blocks.fa.bgz": bgzf(SAMPLE, 1000),
            "seven-members.fa.gz": members(SAMPLE, 7),
            # Known by its content, not by its name.
            "no-suffix.fa": gzip_member(SAMPLE),
        }
        if shutil.which("bgzip"):
            forms["bgzip.fa.gz"] = subprocess.run(["bgzip", "-c"], input=SAMPLE,
                                                  capture_output=True, check=True).stdout
        for name, data in forms.items():
            with self.subTest(form=name):
                out, err, code, report = self.digest(name, data)
                self.assertEqual(code, 0)
                self.assertBytes(err, b"", "standard error")
                self.assertIn(b"Finished!", out)
                self.assertBytes(self.folder.read(report), plain, "report of " + name)

    def test_text_beginning_with_byte_31_is_read_as_text(self):
        data = b"\x1f\x8b\x07\n" + SAMPLE
        out, err, code, report = self.digest("odd.fa", data)
        self.assertEqual((code, err), (0, b""))
        self.assertBytes(self.folder.read(report), e2e.expected_report(data), "report")

    def damaged(self):
        one = gzip_member(SAMPLE)
        half = len(SAMPLE) // 2
        two = gzip_member(SAMPLE[:half]) + gzip_member(SAMPLE[half:])
        whole_bgzf = bgzf(SAMPLE, 8192)
        return {
            "start: header cut short": one[:6],
            "start: deflate data": flipped(one, 12),
            "middle: deflate data": flipped(two, len(two) * 3 // 4),
            "middle: not a member after the first": (gzip_member(SAMPLE[:half])
                                                     + b"ACGT\n" + gzip_member(SAMPLE[half:])),
            "middle: cut inside a member": one[:len(one) // 2],
            "middle: deflate data of a BGZF block": flipped(whole_bgzf, len(whole_bgzf) // 2),
            "end: CRC of the only member": flipped(one, len(one) - 6),
            "end: length of the last member": flipped(two, len(two) - 2),
            "end: bytes after the last member": one + b"\0\0",
            "end: BGZF without its end-of-file block": whole_bgzf[:-len(BGZF_END)],
        }

    def test_damage_and_no_ends_the_program_without_a_report(self):
        for what, data in self.damaged().items():
            with self.subTest(damage=what):
                out, err, code, report = self.digest("damaged.fa.gz", data, "n\n")
                self.assertEqual(code, 0)
                self.assertBytes(err, ACCESS_ERROR, "standard error")
                self.assertNotIn(b"Finished!", out)
                self.assertFalse(self.folder.exists(report))

    def test_damage_and_yes_finishes_the_run_with_a_report(self):
        for what, data in self.damaged().items():
            with self.subTest(damage=what):
                out, err, code, report = self.digest("damaged.fa.gz", data, "y\n")
                self.assertEqual(code, 0)
                self.assertBytes(err, ACCESS_ERROR, "standard error")
                self.assertIn(b"Finished!", out)
                lines = self.folder.read(report).split(b"\r\n")
                self.assertEqual(len(lines), 8)
                self.assertEqual(lines[7], b"")

    def test_crc_mismatch_of_a_single_member_comes_after_its_text(self):
        # The whole text is digested; the failed read of the last line leaves the
        # line before it as the line of that pass, so it is handled twice, as after
        # any failed read.
        one = gzip_member(SAMPLE)
        out, err, code, report = self.digest("crc.fa.gz", flipped(one, len(one) - 6),
                                             "y\n")
        self.assertEqual(code, 0)
        self.assertBytes(err, ACCESS_ERROR, "standard error")
        lines = SAMPLE.split(b"\n")[:-1]
        handled = lines[:-1] + [lines[-2], lines[-1]]
        expected = e2e.expected_report(b"".join(line + b"\n" for line in handled))
        self.assertBytes(self.folder.read(report), expected, "report")


if __name__ == "__main__":
    e2e.main()
