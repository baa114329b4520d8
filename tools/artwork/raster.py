"""Small supersampled vector renderer on numpy arrays.

Shapes are signed distance fields (negative inside) evaluated on the sample
grid of a region; coverage comes from the distance, so edges are
anti-aliased before the final LANCZOS downscale. Colours are floats 0..1,
the canvas holds premultiplied RGBA.
"""

import numpy as np
from PIL import Image

LIGHT = np.array([-0.55, -0.75, 0.37], np.float32)  # from the upper left, towards the viewer
LIGHT /= np.linalg.norm(LIGHT)


def rgb(*c):
    """Colour from 0..255 components."""
    return np.array(c, np.float32) / 255.0


class Canvas:
    """Premultiplied RGBA canvas. Drawing coordinates are design units;
    `scale` output pixels per unit, `ss` samples per output pixel."""

    def __init__(self, width, height, scale=1.0, ss=4):
        self.width, self.height, self.ss = width, height, ss
        self.k = scale * ss  # samples per design unit
        self.px = np.zeros((height * ss, width * ss, 4), np.float32)

    def region(self, box=None, pad=0.0):
        """Sample grid over box (x0, y0, x1, y1), grown by pad units."""
        H, W = self.px.shape[:2]
        if box is None:
            return Region(self, 0, H, 0, W)
        x0, y0, x1, y1 = box
        k = self.k
        i0, i1 = max(0, int(np.floor((x0 - pad) * k))), min(W, int(np.ceil((x1 + pad) * k)))
        j0, j1 = max(0, int(np.floor((y0 - pad) * k))), min(H, int(np.ceil((y1 + pad) * k)))
        return Region(self, j0, j1, i0, i1)

    def to_rgba8(self, grain=0.0, seed=0):
        """Downscale to the output size and quantise; optional seeded grain."""
        chans = []
        for c in range(4):
            im = Image.fromarray(np.ascontiguousarray(self.px[..., c]), "F")
            chans.append(np.asarray(im.resize((self.width, self.height), Image.LANCZOS)))
        out = np.stack(chans, axis=-1).astype(np.float64)
        a = np.clip(out[..., 3], 0.0, 1.0)
        col = np.clip(out[..., :3], 0.0, a[..., None])
        col = np.divide(col, a[..., None], out=np.zeros_like(col), where=a[..., None] > 1e-6)
        if grain:
            noise = np.random.RandomState(seed).standard_normal(a.shape)
            col = col + (grain * noise)[..., None]
        res = np.empty(out.shape, np.uint8)
        res[..., :3] = np.clip(np.floor(col * 255.0 + 0.5), 0, 255)
        res[..., 3] = np.clip(np.floor(a * 255.0 + 0.5), 0, 255)
        res[res[..., 3] == 0] = 0
        return res


class Region:
    """A window onto a canvas with sample-centre coordinates X, Y."""

    def __init__(self, canvas, j0, j1, i0, i1):
        self.canvas, self.k = canvas, canvas.k
        self.sl = (slice(j0, j1), slice(i0, i1))
        self.origin = (i0, j0)  # first sample column and row
        xs = (np.arange(i0, i1, dtype=np.float32) + 0.5) / canvas.k
        ys = (np.arange(j0, j1, dtype=np.float32) + 0.5) / canvas.k
        self.X, self.Y = np.meshgrid(xs, ys)

    def cover(self, d):
        """Coverage of the inside (d < 0) of a distance field."""
        return np.clip(0.5 - d * self.k, 0.0, 1.0)

    def paint(self, colour, alpha):
        """Composite colour (tuple or HxWx3 array) over the region."""
        a = np.clip(alpha, 0.0, 1.0).astype(np.float32)
        px = self.canvas.px[self.sl]
        col = np.asarray(colour, np.float32)
        px[..., :3] = px[..., :3] * (1.0 - a[..., None]) + col * a[..., None]
        px[..., 3] = px[..., 3] * (1.0 - a) + a

    def set(self, colour, alpha):
        """Replace the region's pixels by colour at alpha (no compositing)."""
        a = np.clip(alpha, 0.0, 1.0).astype(np.float32)
        px = self.canvas.px[self.sl]
        px[..., :3] = np.asarray(colour, np.float32) * a[..., None]
        px[..., 3] = a

    def blur(self, a, sigma):
        """Gaussian-like blur (three box passes), sigma in design units."""
        return box_blur3(a, sigma * self.k)

    def gradient(self, d):
        """Unit gradient of a distance field (points away from the inside)."""
        gy, gx = np.gradient(d)
        n = np.hypot(gx, gy) + 1e-9
        return gx / n, gy / n


def box_blur3(a, sigma):
    """Three box passes along both axes approximate a gaussian."""
    if sigma <= 0.3:
        return a
    r = max(1, int(round(np.sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0)))
    out = a.astype(np.float64)
    for axis in (0, 1):
        for _ in range(3):
            out = _box(out, r, axis)
    return out.astype(np.float32)


def _box(a, r, axis):
    pad = [(0, 0), (0, 0)]
    pad[axis] = (r + 1, r)
    p = np.pad(a, pad, mode="edge")
    c = np.cumsum(p, axis=axis)
    n = a.shape[axis]
    hi = np.take(c, np.arange(2 * r + 1, 2 * r + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return (hi - lo) / (2 * r + 1)


# Distance fields ------------------------------------------------------------

def sd_circle(X, Y, cx, cy, r):
    return np.hypot(X - cx, Y - cy) - r


def sd_round_rect(X, Y, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r
    qx, qy = np.abs(X - cx) - hx, np.abs(Y - cy) - hy
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    return outside + np.minimum(np.maximum(qx, qy), 0) - r


def sd_segment(X, Y, ax, ay, bx, by):
    """Distance to the segment a-b (not signed)."""
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy
    h = np.clip(((X - ax) * dx + (Y - ay) * dy) / ll, 0.0, 1.0) if ll else 0.0
    return np.hypot(X - ax - h * dx, Y - ay - h * dy)


def sd_polyline(X, Y, pts):
    d = np.full(X.shape, np.inf, np.float32)
    for (ax, ay), (bx, by) in zip(pts[:-1], pts[1:]):
        np.minimum(d, sd_segment(X, Y, ax, ay, bx, by), out=d)
    return d


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def mix(a, b, t):
    t = np.asarray(t, np.float32)
    if t.ndim:
        t = t[..., None]
    return a * (1.0 - t) + b * t


def ramp(v, stops):
    """Piecewise-linear colour ramp: stops = [(position, colour), ...]."""
    pos = np.array([s[0] for s in stops], np.float32)
    cols = np.array([s[1] for s in stops], np.float32)
    out = np.empty(v.shape + (3,), np.float32)
    for c in range(3):
        out[..., c] = np.interp(v, pos, cols[:, c])
    return out


# Materials -------------------------------------------------------------------

BRONZE_SKY = [(-1.0, rgb(70, 40, 18)), (-0.45, rgb(150, 92, 44)), (-0.1, rgb(92, 52, 22)),
              (0.08, rgb(62, 34, 14)), (0.3, rgb(190, 128, 66)), (0.7, rgb(236, 190, 128)),
              (1.0, rgb(250, 228, 186))]


def bronze(nx, ny, nz, warmth=0.0, gloss=1.0):
    """Polished bronze lit by a warm studio environment; n = surface normal."""
    rz = 2.0 * nz * nz - 1.0
    up = -2.0 * nz * ny  # reflected ray's height: 1 = straight up
    col = ramp(up * 0.85 + 0.1 * rz, BRONZE_SKY)
    if warmth:
        col = col * np.array([1.0 + 0.04 * warmth, 1.0, 1.0 - 0.06 * warmth], np.float32)
    lam = np.clip(nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2], 0.0, 1.0)
    col = col * (0.72 + 0.38 * lam[..., None])
    rx, ry = 2.0 * nz * nx, 2.0 * nz * ny
    spec = np.clip(rx * LIGHT[0] + ry * LIGHT[1] + rz * LIGHT[2], 0.0, 1.0) ** 70
    col = col + (gloss * 0.9 * spec)[..., None] * rgb(255, 246, 226)
    col = col * (0.8 + 0.2 * nz)[..., None]
    return np.clip(col, 0.0, 1.0)


def sphere_normals(X, Y, cx, cy, r):
    nx, ny = (X - cx) / r, (Y - cy) / r
    nz = np.sqrt(np.clip(1.0 - nx * nx - ny * ny, 0.0, 1.0))
    return nx, ny, nz


def capsule_normals(X, Y, ax, bx, cy, r):
    """Normals of a horizontal capsule (rounded bar) from ax to bx at height cy."""
    px = np.clip(X, ax, bx)
    nx, ny = (X - px) / r, (Y - cy) / r
    nz = np.sqrt(np.clip(1.0 - nx * nx - ny * ny, 0.0, 1.0))
    return nx, ny, nz


def text_mask(reg, text, font_path, size, centre_x, baseline, tracking=0.0):
    """Coverage of a line of capitals centred on centre_x (by ink), design units.

    size is the font size and tracking the extra space between letters.
    """
    from PIL import ImageDraw, ImageFont
    k = reg.k
    font = ImageFont.truetype(font_path, max(1, int(round(size * k))))
    pad = int(size * k)
    advances = [font.getlength(ch) for ch in text]
    width = int(sum(advances) + tracking * k * len(text)) + 2 * pad
    tmp = Image.new("L", (width, 3 * pad), 0)
    draw = ImageDraw.Draw(tmp)
    x = float(pad)
    for ch, adv in zip(text, advances):
        draw.text((x, 2 * pad), ch, font=font, fill=255, anchor="ls")
        x += adv + tracking * k
    x0, y0, x1, y1 = tmp.getbbox()
    h, w = reg.X.shape
    out = Image.new("L", (w, h), 0)
    left = int(round(centre_x * k - reg.origin[0] - (x1 - x0) / 2.0))
    top = int(round(baseline * k - reg.origin[1])) - (2 * pad - y0)
    out.paste(tmp.crop((x0, y0, x1, y1)), (left, top))
    return np.asarray(out, np.float32) / 255.0
