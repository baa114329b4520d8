"""The small control images: knob indicators, handles, switch states, the
note list panel and its row highlight, and the panel mask for the glow."""

import math

import numpy as np

from . import layout as L
from .raster import (Canvas, bronze, capsule_normals, mix, rgb, sd_circle,
                     sd_round_rect, sd_segment, smoothstep, sphere_normals)

SS = 8  # samples per pixel for the small images

SHADOW = rgb(16, 9, 4)


def knob_indicator(shift=0.0):
    """Light bar on the radius pointing down-left (the knob's minimum)."""
    w, h = L.INDICATOR_SIZE
    cv = Canvas(w, h, ss=SS)
    r = cv.region()
    cx, cy = w / 2.0 + shift, h / 2.0
    ux, uy = -math.sqrt(0.5), math.sqrt(0.5)
    r0, r1 = L.INDICATOR_BAR
    half = 2.3  # half the bar's thickness; the round caps stay inside r0..r1
    ax, ay = cx + ux * (r0 + half), cy + uy * (r0 + half)
    bx, by = cx + ux * (r1 - half), cy + uy * (r1 - half)
    d = sd_segment(r.X, r.Y, ax, ay, bx, by) - half
    # A soft dark seat keeps the bar readable over the glass highlights.
    r.paint(SHADOW, r.blur(r.cover(d - 0.8), 1.4) * 0.45)
    # Across the bar: brighter on the edge that faces the light.
    across = ((r.X - ax) * uy - (r.Y - ay) * ux) / half  # -1..1
    col = mix(rgb(236, 234, 230), rgb(196, 194, 190), (across + 1) * 0.5)
    r.paint(col, r.cover(d) * 0.96)
    return cv.to_rgba8()


def _drop_shadow(r, dist, sigma, strength):
    r.paint(SHADOW, r.blur(r.cover(dist), sigma) * strength)


def arc_handle(seed):
    """Bronze sphere with its shadow; seed varies the polish a little."""
    w, h = L.HANDLE_SIZE
    rs = np.random.RandomState(seed)
    warmth = rs.uniform(-1.0, 1.0)
    gloss = rs.uniform(0.85, 1.0)
    cv = Canvas(w, h, ss=SS)
    r = cv.region()
    cx, cy = L.HANDLE_SPHERE_CENTRE
    R = L.HANDLE_SPHERE_RADIUS
    _drop_shadow(r, sd_circle(r.X, r.Y, cx + 3.2, cy + 3.6, R - 1.0), 2.2, 0.62)
    _drop_shadow(r, sd_circle(r.X, r.Y, cx + 0.8, cy + 1.2, R - 0.5), 0.8, 0.5)
    d = sd_circle(r.X, r.Y, cx, cy, R)
    nx, ny, nz = sphere_normals(r.X, r.Y, cx, cy, R)
    r.paint(bronze(nx, ny, nz, warmth, gloss), r.cover(d))
    rim = r.cover(d) * smoothstep(-1.6, 0.0, d)
    r.paint(rgb(46, 26, 10), rim * 0.55)
    return cv.to_rgba8()


def _bronze_pill(r, cx, cy, length, height, warmth=0.0):
    R = height / 2.0
    ax, bx = cx - length / 2.0 + R, cx + length / 2.0 - R
    d = sd_segment(r.X, r.Y, ax, cy, bx, cy) - R
    nx, ny, nz = capsule_normals(r.X, r.Y, ax, bx, cy, R)
    r.paint(bronze(nx, ny, nz, warmth), r.cover(d))
    r.paint(rgb(46, 26, 10), r.cover(d) * smoothstep(-1.4, 0.0, d) * 0.55)
    return ax, bx, d


def mix_handle():
    """Horizontal bronze pill with a groove along its middle."""
    w, h = L.MIX_HANDLE_SIZE
    cv = Canvas(w, h, ss=SS)
    r = cv.region()
    cx, cy = L.MIX_PILL_CENTRE
    pw, ph = L.MIX_PILL_SIZE
    R = ph / 2.0
    ax, bx = cx - pw / 2.0 + R, cx + pw / 2.0 - R
    _drop_shadow(r, sd_segment(r.X, r.Y, ax + 3.0, cy + 3.4, bx + 3.0, cy + 3.4) - R + 1.0, 2.2, 0.62)
    _drop_shadow(r, sd_segment(r.X, r.Y, ax + 0.8, cy + 1.2, bx + 0.8, cy + 1.2) - R, 0.8, 0.5)
    _, _, d = _bronze_pill(r, cx, cy, pw, ph)
    inside = r.cover(d + 1.5)
    groove = sd_segment(r.X, r.Y, ax - 2.0, cy, bx + 2.0, cy) - 1.2
    lip = sd_segment(r.X, r.Y, ax - 2.0, cy + 1.9, bx + 2.0, cy + 1.9) - 0.55
    r.paint(rgb(255, 226, 178), r.cover(lip) * inside * 0.45)
    r.paint(rgb(38, 20, 8), r.cover(groove) * inside * 0.9)
    return cv.to_rgba8()


def toggle(position):
    """Translucent track with the bronze knob at the left, middle or right."""
    w, h = L.TOGGLE_SIZE
    cv = Canvas(w, h, ss=SS)
    r = cv.region()
    track = sd_round_rect(r.X, r.Y, 0.5, 0.5, w - 0.5, h - 0.5, (h - 1) / 2.0)
    inside = r.cover(track)
    r.paint(rgb(26, 18, 12), inside * 0.45)
    occluded = 1.0 - r.cover(sd_round_rect(r.X, r.Y, 0.5, 2.3, w - 0.5, h + 1.3, (h - 1) / 2.0))
    r.paint(SHADOW, inside * r.blur(occluded, 1.3) * 0.5)
    lower_rim = inside * smoothstep(-1.5, 0.0, track) * smoothstep(h * 0.55, h, r.Y)
    r.paint(rgb(255, 232, 200), lower_rim * 0.35)
    kw, kh, margin = 31.0, 15.0, 3.0
    kx = [margin + kw / 2.0, w / 2.0, w - margin - kw / 2.0][position]
    ky = h / 2.0 - 0.3
    R = kh / 2.0
    _drop_shadow(r, sd_segment(r.X, r.Y, kx - kw / 2 + R + 1.0, ky + 1.6, kx + kw / 2 - R + 1.0, ky + 1.6) - R, 1.1, 0.6)
    _bronze_pill(r, kx, ky, kw, kh)
    return cv.to_rgba8()


def note_list_panel():
    """Flat warm brown panel with rounded corners and a lighter 1-pixel border."""
    w, h = L.POPUP_SIZE
    cv = Canvas(w, h, ss=SS)
    r = cv.region()
    d = sd_round_rect(r.X, r.Y, 0.0, 0.0, w, h, 10.0)
    outer, inner = r.cover(d), r.cover(d + 1.0)
    body = np.where(outer > 0, inner / np.maximum(outer, 1e-6), 1.0)
    r.set(mix(rgb(156, 137, 116), rgb(111, 94, 77), body), outer * (245.0 / 255.0))
    return cv.to_rgba8()


def note_hover():
    """Barely visible rounded highlight for the row under the pointer."""
    w, h = L.HOVER_SIZE
    cv = Canvas(w, h, ss=SS)
    r = cv.region()
    d = sd_round_rect(r.X, r.Y, 1.0, 1.0, w - 1.0, h - 1.0, 9.0)
    r.paint(rgb(206, 170, 130), r.cover(d) * 0.08)
    edge = r.cover(d) - r.cover(d + 1.2)
    r.paint(rgb(255, 238, 214), edge * 0.22)
    return cv.to_rgba8()


def panel_mask():
    """The panel silhouette at 1:1: opaque inside, clear outside the corners."""
    w, h = L.MASK_SIZE
    cv = Canvas(w, h, ss=SS)
    r = cv.region()
    d = sd_round_rect(r.X, r.Y, 0.0, 0.0, w, h, L.PANEL_RADIUS)
    col = mix(rgb(240, 229, 214), rgb(222, 207, 188), r.Y / h)
    r.set(col, r.cover(d))
    return cv.to_rgba8()
