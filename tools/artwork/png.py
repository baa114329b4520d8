"""Deterministic PNG writer: 8-bit RGBA, not interlaced, sRGB + gAMA + pHYs.

Rows get the PNG filter with the smallest sum of absolute signed bytes (the
usual heuristic), then zlib at level 9. The same pixels give the same bytes.
"""

import struct
import zlib

import numpy as np

SIGNATURE = b"\x89PNG\r\n\x1a\n"

# Pixels per metre for the densities the artwork is made at.
PPM = {72: 2835, 144: 5669, 216: 8504}


def _chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def _filtered(img):
    h, w, _ = img.shape
    x = img.reshape(h, w * 4).astype(np.int16)
    a = np.zeros_like(x)
    a[:, 4:] = x[:, :-4]
    b = np.zeros_like(x)
    b[1:] = x[:-1]
    c = np.zeros_like(x)
    c[1:, 4:] = x[:-1, :-4]
    p = a + b - c
    pa, pb, pc = np.abs(p - a), np.abs(p - b), np.abs(p - c)
    paeth = np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, b, c))
    cands = [x, x - a, x - b, x - ((a + b) >> 1), x - paeth]
    out = np.empty((h, w * 4 + 1), np.uint8)
    best_cost = None
    for ftype, f in enumerate(cands):
        f = (f & 0xFF).astype(np.uint8)
        cost = np.minimum(f, 256 - f.astype(np.int32)).sum(axis=1)
        if best_cost is None:
            best_cost = cost
            out[:, 0] = 0
            out[:, 1:] = f
        else:
            better = cost < best_cost
            best_cost = np.where(better, cost, best_cost)
            out[better, 0] = ftype
            out[better, 1:] = f[better]
    return out.tobytes()


def encode(img, dpi):
    """PNG bytes for an HxWx4 uint8 array at the given density (72, 144, 216)."""
    h, w, ch = img.shape
    assert ch == 4 and img.dtype == np.uint8
    ppm = PPM[dpi]
    return b"".join([
        SIGNATURE,
        _chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)),
        _chunk(b"sRGB", b"\x00"),
        _chunk(b"gAMA", struct.pack(">I", 45455)),
        _chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1)),
        _chunk(b"IDAT", zlib.compress(_filtered(img), 9)),
        _chunk(b"IEND", b""),
    ])
