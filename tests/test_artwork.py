#!/usr/bin/env python3
"""Checks the PNG files in Resources/ (standard library only).

Every image must be an 8-bit RGBA, non-interlaced PNG of the catalogue's pixel
size with sRGB, gAMA and pHYs chunks at its density; the two note list panels
must be the same file; a few images are decoded to check the geometry the
widgets depend on; and the generator must reproduce the files byte for byte.
Prints one line per failure and a final "N passed, N failed".
"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESOURCES = os.path.join(ROOT, "Resources")
GENERATOR = os.path.join(ROOT, "tools", "gen_artwork.py")

PPM = {72: 2835, 144: 5669, 216: 8504}

# file name -> (width, height, dpi)
EXPECTED = {
    "TAVLO_main_background_fixed_Glow.png": (1239, 1326, 216),
    "TAVLO_Main_pill_mask.png": (350, 386, 72),
    "dropdown_open_1.png": (86, 508, 144),
    "dropdown_open_2.png": (86, 508, 144),
    "dropdown_note_hovered_fixed.png": (78, 36, 144),
    "bottom_slider_handle.png": (71, 36, 144),
    "toggle_standard_2.png": (75, 21, 144),
    "toggle_alternating_2.png": (75, 21, 144),
    "toggle_offset_2.png": (75, 21, 144),
}
for _n in range(1, 5):
    EXPECTED["knob_indicator_line_%d.png" % _n] = (95, 96, 144)
    EXPECTED["feedback_handle_%d_0_position.png" % _n] = (47, 42, 144)
    EXPECTED["tone_handle_%d_0_position.png" % _n] = (47, 42, 144)


def read_chunks(data):
    """List of (type, payload); raises ValueError on a malformed file."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    chunks, pos = [], 8
    while pos < len(data):
        if pos + 12 > len(data):
            raise ValueError("truncated chunk at %d" % pos)
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        payload = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + payload) & 0xFFFFFFFF != crc:
            raise ValueError("bad CRC in %s" % kind.decode("latin-1"))
        chunks.append((kind, payload))
        pos += 12 + length
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        raise ValueError("IHDR must come first and IEND last")
    return chunks


def decode_rgba(data):
    """Rows of RGBA bytes of an 8-bit RGBA non-interlaced PNG."""
    chunks = read_chunks(data)
    w, h = struct.unpack(">II", chunks[0][1][:8])
    raw = zlib.decompress(b"".join(p for k, p in chunks if k == b"IDAT"))
    stride = 4 * w
    if len(raw) != h * (stride + 1):
        raise ValueError("image data has %d bytes, expected %d" % (len(raw), h * (stride + 1)))
    rows, prev = [], bytearray(stride)
    for y in range(h):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ftype == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ftype == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            elif ftype != 0:
                raise ValueError("unknown filter %d" % ftype)
        rows.append(line)
        prev = line
    return w, h, rows


def check_format(name, data):
    """Problems with the file's structure, as a list of messages."""
    w, h, dpi = EXPECTED[name]
    chunks = read_chunks(data)
    kinds = [k for k, _ in chunks]
    problems = []
    iw, ih, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (iw, ih) != (w, h):
        problems.append("size %dx%d, expected %dx%d" % (iw, ih, w, h))
    if depth != 8 or ctype != 6:
        problems.append("bit depth %d colour type %d, expected 8-bit RGBA (6)" % (depth, ctype))
    if interlace != 0:
        problems.append("interlaced")
    first_idat = kinds.index(b"IDAT") if b"IDAT" in kinds else len(kinds)
    for kind in (b"sRGB", b"gAMA", b"pHYs"):
        if kind not in kinds[:first_idat]:
            problems.append("no %s chunk before the image data" % kind.decode())
    for kind, payload in chunks:
        if kind == b"pHYs":
            px, py, unit = struct.unpack(">IIB", payload)
            if (px, py, unit) != (PPM[dpi], PPM[dpi], 1):
                problems.append("pHYs %d x %d unit %d, expected %d per metre" % (px, py, unit, PPM[dpi]))
    raw = zlib.decompress(b"".join(p for k, p in chunks if k == b"IDAT"))
    if len(raw) != ih * (4 * iw + 1):
        problems.append("image data inflates to %d bytes, expected %d" % (len(raw), ih * (4 * iw + 1)))
    return problems


def check_indicator(data, shift):
    """The bar lies on the down-left diagonal from about 22 to 43 pixels."""
    w, h, rows = decode_rgba(data)
    cx, cy = w / 2.0 + shift, h / 2.0
    total = sx = sy = 0.0
    radii = []
    for y, row in enumerate(rows):
        for x in range(w):
            a = row[4 * x + 3]
            if a >= 128:
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                total += a
                sx += a * dx
                sy += a * dy
                radii.append(math.hypot(dx, dy))
    if not radii:
        return ["no opaque bar"]
    angle = math.degrees(math.atan2(sy, sx))  # screen coordinates, y down
    problems = []
    if abs(angle - 135.0) > 3.0:
        problems.append("bar points at %.1f degrees, expected 135 (down-left)" % angle)
    if not (19.0 <= min(radii) <= 25.0 and 40.0 <= max(radii) <= 45.0):
        problems.append("bar spans radii %.1f..%.1f, expected about 22..43" % (min(radii), max(radii)))
    return problems


def check_mask(data):
    """Opaque inside the rounded panel, clear in the corners outside it."""
    w, h, rows = decode_rgba(data)
    alpha = lambda x, y: rows[y][4 * x + 3]
    problems = []
    for x, y in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1), (25, 25), (w - 26, h - 26)):
        if alpha(x, y) != 0:
            problems.append("corner pixel (%d, %d) is not transparent" % (x, y))
    for x, y in ((w // 2, 1), (1, h // 2), (w // 2, h // 2), (45, 45), (w - 46, h - 46), (w // 2, h - 2)):
        if alpha(x, y) != 255:
            problems.append("panel pixel (%d, %d) is not opaque" % (x, y))
    return problems


def generator_python():
    for exe in ("/usr/bin/python3", sys.executable):
        if exe and os.path.exists(exe) and subprocess.call(
                [exe, "-c", "import numpy, PIL"], stderr=subprocess.DEVNULL) == 0:
            return exe
    return None


def main():
    passed, failed = 0, 0

    def report(ok, what, problems=()):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print("FAIL %s: %s" % (what, "; ".join(problems) or "failed"))

    present = sorted(f for f in os.listdir(RESOURCES) if f.lower().endswith(".png")) \
        if os.path.isdir(RESOURCES) else []
    missing = sorted(set(EXPECTED) - set(present))
    extra = sorted(set(present) - set(EXPECTED))
    report(not missing and not extra, "catalogue",
           ["missing " + ", ".join(missing)] * bool(missing) + ["unexpected " + ", ".join(extra)] * bool(extra))

    files = {}
    for name in present:
        with open(os.path.join(RESOURCES, name), "rb") as f:
            files[name] = f.read()
        if name not in EXPECTED:
            continue
        try:
            problems = check_format(name, files[name])
        except (ValueError, zlib.error, struct.error) as e:
            problems = [str(e)]
        report(not problems, name, problems)

    if "dropdown_open_1.png" in files and "dropdown_open_2.png" in files:
        report(files["dropdown_open_1.png"] == files["dropdown_open_2.png"],
               "note list panels", ["dropdown_open_1.png and dropdown_open_2.png differ"])

    for n in range(1, 5):
        name = "knob_indicator_line_%d.png" % n
        if name in files:
            try:
                problems = check_indicator(files[name], 2.0 if n == 3 else 0.0)
            except (ValueError, zlib.error, struct.error) as e:
                problems = [str(e)]
            report(not problems, name + " geometry", problems)
    if "TAVLO_Main_pill_mask.png" in files:
        try:
            problems = check_mask(files["TAVLO_Main_pill_mask.png"])
        except (ValueError, zlib.error, struct.error) as e:
            problems = [str(e)]
        report(not problems, "pill mask silhouette", problems)

    exe = generator_python()
    if exe is None:
        report(False, "regeneration", ["no python3 with numpy and PIL to run the generator"])
    else:
        out = tempfile.mkdtemp(prefix="artwork-")
        try:
            run = subprocess.run([exe, GENERATOR, out], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, universal_newlines=True)
            made = sorted(os.listdir(out)) if run.returncode == 0 else []
            differ = [n for n in made if files.get(n) != open(os.path.join(out, n), "rb").read()]
            problems = []
            if run.returncode:
                lines = run.stderr.strip().splitlines()
                problems.append("generator failed: " + (lines[-1] if lines else "exit %d" % run.returncode))
            if not problems and made != present:
                problems.append("generator writes %s, Resources/ holds %s" % (made, present))
            if differ:
                problems.append("regenerated bytes differ: " + ", ".join(differ))
            report(not problems, "regeneration", problems)
        finally:
            shutil.rmtree(out, ignore_errors=True)

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
