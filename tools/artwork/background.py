"""The window face, drawn in window coordinates at three times the window size."""

import numpy as np

from . import layout as L
from .raster import (LIGHT, Canvas, bronze, mix, ramp, rgb, sd_circle, sd_polyline,
                     sd_round_rect, sd_segment, smoothstep, sphere_normals,
                     text_mask)

SS = 2  # samples per background pixel (6 per window pixel)
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT_LIGHT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

INK = rgb(8, 5, 3)
WARM_LIGHT = rgb(255, 236, 208)
CREAM = rgb(232, 213, 186)


def panel_sd(X, Y):
    return sd_round_rect(X, Y, L.PANEL_X, L.PANEL_Y, L.PANEL_X + L.PANEL_W,
                         L.PANEL_Y + L.PANEL_H, L.PANEL_RADIUS)


def _facing(r, d):
    """How much the outward normal of a distance field faces the light (-1..1)."""
    gx, gy = r.gradient(d)
    n = np.hypot(LIGHT[0], LIGHT[1])
    return (gx * LIGHT[0] + gy * LIGHT[1]) / n


def recess(r, sd, floor, depth=1.0):
    """A cut into the panel: darker floor, shadowed upper-left wall, lit
    lower-right wall and a light lip on the lower-right edge."""
    d = sd(r.X, r.Y)
    inside = r.cover(d)
    r.paint(floor, inside)
    occluded = 1.0 - r.cover(sd(r.X - 1.0 * depth, r.Y - 1.5 * depth))
    r.paint(INK, inside * r.blur(occluded, 1.1 * depth) * 0.8)
    facing = _facing(r, d)
    wall = inside * smoothstep(-1.4 * depth, -0.1, d)
    r.paint(WARM_LIGHT, wall * np.clip(-facing, 0, 1) * 0.22)
    lip = np.clip(1.0 - np.abs(d - 0.45) / 0.55, 0, 1)
    r.paint(WARM_LIGHT, lip * np.clip(-facing, 0, 1) * 0.35)
    r.paint(INK, lip * np.clip(facing, 0, 1) * 0.25)
    return d


def backdrop(r):
    X, Y = r.X, r.Y
    cx, cy = L.PANEL_X + L.PANEL_W / 2.0, L.PANEL_Y + L.PANEL_H / 2.0
    dist = np.hypot((X - cx) / 250.0, (Y - cy) / 262.0)
    r.paint(ramp(dist, [(0.0, rgb(86, 67, 51)), (0.75, rgb(64, 49, 37)),
                        (1.05, rgb(44, 33, 25)), (1.5, rgb(28, 21, 16))]), 1.0)
    d = panel_sd(X, Y)
    inside = r.cover(d)
    # Soft light halo around the panel, then the panel's shadow.
    r.paint(rgb(255, 224, 184), r.blur(inside, 16.0) * 0.30)
    r.paint(rgb(255, 236, 210), r.blur(inside, 5.0) * 0.16)
    r.paint(INK, r.blur(r.cover(panel_sd(X, Y - 4.0) + 1.5), 5.0) * 0.55)
    return d


def panel(r, d, seed):
    X, Y = r.X, r.Y
    inside = r.cover(d)
    t = (Y - L.PANEL_Y) / L.PANEL_H
    col = ramp(t, [(0.0, rgb(152, 125, 97)), (0.5, rgb(138, 112, 87)), (1.0, rgb(120, 96, 74))])
    # A broad sheen from the upper left.
    sheen = np.exp(-(((X - 150.0) / 170.0) ** 2 + ((Y - 90.0) / 150.0) ** 2))
    col = mix(col, rgb(172, 145, 115), sheen * 0.35)
    # Low-frequency mottling, like a matt powder coat.
    noise = np.random.RandomState(seed).standard_normal(X.shape).astype(np.float32)
    mottle = r.blur(noise, 2.5)
    mottle /= max(float(np.abs(mottle).max()), 1e-6)
    col = col * (1.0 + 0.035 * mottle)[..., None]
    r.paint(col, inside)
    # Bevel: light along the upper left edge, shade along the lower right.
    facing = _facing(r, d)
    band = inside * smoothstep(-5.0, -0.3, d)
    r.paint(WARM_LIGHT, band * np.clip(facing, 0, 1) ** 1.5 * 0.32)
    r.paint(INK, band * np.clip(-facing, 0, 1) ** 1.5 * 0.30)
    edge = inside * smoothstep(-1.2, -0.2, d)
    r.paint(WARM_LIGHT, edge * np.clip(facing, 0, 1) * 0.35)
    r.paint(INK, np.clip(1.0 - np.abs(d + 0.2) / 0.6, 0, 1) * 0.55)


def groove(cv, pts):
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    r = cv.region((min(xs), min(ys), max(xs), max(ys)), pad=12)
    recess(r, lambda X, Y: sd_polyline(X, Y, pts) - 4.6, rgb(66, 51, 39))


def glass_knob(cv, cx, cy):
    R, W = L.KNOB_RADIUS, L.KNOB_WELL_RADIUS
    r = cv.region((cx - W, cy - W, cx + W, cy + W), pad=8)
    X, Y = r.X, r.Y
    recess(r, lambda X, Y: sd_circle(X, Y, cx, cy, W), rgb(58, 45, 34), depth=1.3)
    # Shadow of the sphere on the floor of the well.
    r.paint(INK, r.blur(r.cover(sd_circle(X, Y, cx + 1.4, cy + 2.4, R - 0.5)), 1.8) * 0.8)
    d = sd_circle(X, Y, cx, cy, R)
    inside = r.cover(d)
    nx, ny, nz = sphere_normals(X, Y, cx, cy, R)
    rr = np.hypot(nx, ny)
    # Dark smoked glass; the rim reflects the warm room (Fresnel).
    fresnel = np.clip(1.0 - nz, 0, 1) ** 2.5
    col = mix(rgb(30, 22, 17), rgb(36, 27, 21), rr)
    col = mix(col, rgb(150, 124, 98), fresnel * 0.75)
    # Light passing through the glass gathers on the side away from the light.
    glow = np.exp(-(((nx - 0.25) ** 2 + (ny - 0.48) ** 2) / 0.14))
    col = col + glow[..., None] * rgb(190, 118, 62) * 0.55
    caustic = smoothstep(0.78, 0.96, rr) * smoothstep(0.2, 0.9, ny * 0.7 + nx * 0.3)
    col = col + caustic[..., None] * rgb(230, 170, 110) * 0.35
    r.paint(np.clip(col, 0, 1), inside)
    # Window reflection across the top, strongest at its upper edge.
    e = ((nx + 0.04) / 0.68) ** 2 + ((ny + 0.50) / 0.40) ** 2
    fade = np.clip((-0.12 - ny) / 0.78, 0, 1) ** 1.6
    r.paint(rgb(255, 247, 232), inside * smoothstep(1.0, 0.8, e) * 0.62 * fade)
    # Small hard highlight.
    spot = np.exp(-(((nx + 0.36) ** 2 + (ny + 0.44) ** 2) / 0.004))
    r.paint(rgb(255, 255, 250), inside * spot * 0.9)
    # Crisp dark edge.
    r.paint(INK, inside * smoothstep(-1.2, 0.0, d) * 0.6)


def note_button(cv, x, y, w, h, text_centre):
    r = cv.region((x, y, x + w, y + h), pad=6)
    X, Y = r.X, r.Y
    sd = lambda X, Y: sd_round_rect(X, Y, x + 0.5, y + 0.5, x + w - 0.5, y + h - 0.5, 7.0)
    r.paint(INK, r.blur(r.cover(sd(X - 0.6, Y - 1.4)), 1.4) * 0.6)
    d = sd(X, Y)
    inside = r.cover(d)
    t = (Y - y) / h
    r.paint(ramp(t, [(0.0, rgb(104, 85, 67)), (1.0, rgb(82, 66, 52))]), inside)
    facing = _facing(r, d)
    band = inside * smoothstep(-1.8, -0.2, d)
    r.paint(WARM_LIGHT, band * np.clip(facing, 0, 1) * 0.35)
    r.paint(INK, band * np.clip(-facing, 0, 1) * 0.35)
    r.paint(INK, np.clip(1.0 - np.abs(d + 0.1) / 0.45, 0, 1) * 0.45)
    # Down chevron under the note text.
    tx = text_centre[0]
    cy = y + h - 5.5
    pts = [(tx - 3.2, cy - 1.5), (tx, cy + 1.5), (tx + 3.2, cy - 1.5)]
    chev = sd_polyline(X, Y, pts) - 0.7
    r.paint(INK, r.cover(sd_polyline(X, Y - 0.6, pts) - 0.7) * 0.45)
    r.paint(CREAM, r.cover(chev) * 0.62)


def mix_slot(cv):
    x0, x1, y = L.mix_pill_track()
    half_pill = L.MIX_PILL_SIZE[0] / 4.0
    a, b = x0 - half_pill + 2.5, x1 + half_pill - 2.5
    r = cv.region((a - 6, y - 6, b + 6, y + 6), pad=8)
    recess(r, lambda X, Y: sd_segment(X, Y, a, y, b, y) - 4.2, rgb(62, 48, 37))
    r = cv.region((a - 40, y - 8, b + 40, y + 8), pad=2)
    for word, x in (("DRY", a - 15.5), ("WET", b + 15.5)):
        r.paint(CREAM, text_mask(r, word, FONT_LIGHT, 6.2, x, y + 2.3, tracking=1.6) * 0.55)


def logo(cv):
    """A bronze bead in three fading ripples (the repeats), and the name."""
    ax = L.CONTENT_AXIS_X
    r = cv.region((L.LINK_X0 - 30, L.LINK_Y0, L.LINK_X1 + 30, 118), pad=4)
    X, Y = r.X, r.Y
    cx, cy = ax, 57.0
    for radius, alpha in ((9.6, 0.85), (14.0, 0.55), (18.4, 0.3)):
        ring = lambda X, Y, rad=radius: np.abs(sd_circle(X, Y, cx, cy, rad)) - 0.85
        d = ring(X, Y)
        inside = r.cover(d)
        r.paint(rgb(70, 54, 41), inside * alpha)
        r.paint(INK, inside * r.blur(1.0 - r.cover(ring(X - 0.4, Y - 0.6)), 0.4) * 0.6 * alpha)
        lip = np.clip(1.0 - np.abs(d - 0.35) / 0.4, 0, 1)
        r.paint(WARM_LIGHT, lip * np.clip(-_facing(r, d), 0, 1) * 0.45 * alpha)
    bead = 5.6
    r.paint(INK, r.blur(r.cover(sd_circle(X, Y, cx + 0.8, cy + 1.3, bead)), 0.8) * 0.6)
    nx, ny, nz = sphere_normals(X, Y, cx, cy, bead)
    r.paint(bronze(nx, ny, nz), r.cover(sd_circle(X, Y, cx, cy, bead)))
    base = 97.0
    letters = text_mask(r, "TAVLO", FONT, 17.0, ax, base, tracking=5.2)
    shadow = text_mask(r, "TAVLO", FONT, 17.0, ax + 0.5, base + 0.8, tracking=5.2)
    r.paint(INK, r.blur(shadow, 0.5) * 0.5)
    r.paint(CREAM, letters * 0.95)
    tag = text_mask(r, "FOUR-LINE DELAY", FONT_LIGHT, 6.2, ax, 110.0, tracking=2.4)
    r.paint(CREAM, tag * 0.55)


def background(seed=7):
    cv = Canvas(L.WINDOW_W * L.BACKGROUND_SCALE, L.WINDOW_H * L.BACKGROUND_SCALE,
                scale=L.BACKGROUND_SCALE, ss=SS)
    full = cv.region()
    d = backdrop(full)
    panel(full, d, seed)
    del full
    for line in range(4):
        for which in ("feedback", "tone"):
            groove(cv, L.handle_sphere_path(line, which))
    for line in range(4):
        glass_knob(cv, *L.pivot(line))
    for i, (x, y, w, h) in enumerate(L.DROPDOWNS):
        note_button(cv, x, y, w, h, L.dropdown_text_centre(i))
    mix_slot(cv)
    logo(cv)
    return cv.to_rgba8(grain=0.9 / 255.0, seed=seed)
