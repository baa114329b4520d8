"""Window geometry that the artwork has to line up with.

All values are window pixels of the 413 x 442 editor unless a name says
otherwise. The widgets place their images with the rules reproduced here
(handle path law, half-size drawing with truncated integer rectangles), so
the background can put grooves, wells, buttons and the mix slot exactly
under the places where the images land.
"""

import math

WINDOW_W, WINDOW_H = 413, 442
BACKGROUND_SCALE = 3  # background pixels per window pixel

# Raised panel; the glow mask is this silhouette placed at (x, y) at 1:1.
PANEL_X, PANEL_Y, PANEL_W, PANEL_H = 32, 27, 350, 386
PANEL_RADIUS = 100.0

# Clickable logo area (inclusive ends).
LINK_X0, LINK_Y0, LINK_X1, LINK_Y1 = 191, 32, 260, 81

# Note drop-downs (x, y, w, h), lines 1 to 4.
DROPDOWNS = [(73, 173, 40, 28), (313, 173, 40, 28),
             (73, 269, 40, 28), (313, 269, 40, 28)]

# Mode switches: top-left corners; size is half the toggle image.
TOGGLE_POSITIONS = [(73, 206), (313, 206), (73, 302), (313, 302)]

# Horizontal axis the controls are arranged around (between the two
# drop-down columns).
CONTENT_AXIS_X = (DROPDOWNS[0][0] + DROPDOWNS[1][0] + DROPDOWNS[1][2]) / 2.0

# Knob blocks: bounds, path reference point, feedback and tone path
# (start at value 0, end at value 1), in the block's local coordinates.
KNOB_BLOCKS = [
    dict(bounds=(101, 147, 121, 89), ref=(38.259995, 15.9900055),
         feedback=((49, 79), (49, 10)), tone=((83, 79), (83, 10))),
    dict(bounds=(200, 147, 121, 89), ref=(38.259995, 15.9900055),
         feedback=((49, 79), (49, 10)), tone=((83, 79), (83, 10))),
    dict(bounds=(92, 235, 120, 89), ref=(48.259995, 22.98999),
         feedback=((58, 86), (58, 17)), tone=((92, 86), (92, 17))),
    dict(bounds=(200, 242, 121, 89), ref=(38.259995, 15.98999),
         feedback=((49, 79), (49, 10)), tone=((83, 79), (83, 10))),
]
ARC_WIDTH, ARC_HEIGHT = 24.38, 70.6
PIVOT_OFFSET = (24.0, 27.0)

# Image sizes (pixels) and the art placed inside them.
HANDLE_SIZE = (47, 42)
HANDLE_SPHERE_CENTRE = (17.0, 19.0)     # image pixels
HANDLE_SPHERE_RADIUS = 14.5
INDICATOR_SIZE = (95, 96)
INDICATOR_BAR = (22.0, 43.0)            # radii from the canvas centre
INDICATOR_LINE3_SHIFT = 2.0
MIX_HANDLE_SIZE = (71, 36)
MIX_PILL_CENTRE = (33.0, 17.0)          # image pixels
MIX_PILL_SIZE = (54.0, 23.0)
TOGGLE_SIZE = (75, 21)
POPUP_SIZE = (86, 508)
HOVER_SIZE = (78, 36)
MASK_SIZE = (PANEL_W, PANEL_H)

# Mix slider: handle centre range and height in the window.
MIX_X0, MIX_X1, MIX_Y = 149.0, 280.0, 348.0

# Knob body: glass sphere radius and its well (window pixels).
KNOB_RADIUS = 23.0
KNOB_WELL_RADIUS = 27.5


def pivot(line):
    """Rotation centre of the level knob of line (0-based), window pixels."""
    b = KNOB_BLOCKS[line]
    return (b["bounds"][0] + b["ref"][0] + PIVOT_OFFSET[0],
            b["bounds"][1] + b["ref"][1] + PIVOT_OFFSET[1])


def handle_position(ref, start, end, t):
    """Handle centre for proportion t, local coordinates of the knob block."""
    t = min(1.0, max(0.0, t))
    (sx, sy), (ex, ey) = start, end
    if t < 0.001:
        return float(sx), float(sy)
    if t > 0.999:
        return float(ex), float(ey)
    if abs(ex - sx) < 2:
        y = sy + t * (ey - sy)
        u = (y - (sy + ey) / 2.0) / (abs(ey - sy) / 2.0)
        u = min(1.0, max(-1.0, u))
        bulge = (0.7 * ARC_WIDTH + 3.0) * math.sqrt(1.0 - u * u)
        x = sx - bulge if abs(sx - ref[0]) < 15 else sx + bulge
        return x, y
    a0 = math.atan2(sy - ref[1], sx - ref[0])
    a1 = math.atan2(ey - ref[1], ex - ref[0])
    a0 += 2 * math.pi if a0 < 0 else 0.0
    a1 += 2 * math.pi if a1 < 0 else 0.0
    d = a1 - a0
    if d > math.pi:
        d -= 2 * math.pi
    elif d < -math.pi:
        d += 2 * math.pi
    a = a0 + t * d
    return (ref[0] + math.cos(a) * ARC_WIDTH / 2.0,
            ref[1] + math.sin(a) * ARC_HEIGHT / 2.0)


def handle_sphere_path(line, which, steps=240):
    """Window points along which the visible sphere of a handle travels.

    The handle image is drawn at half size with its rectangle truncated to
    whole pixels; the groove follows the smooth path of the sphere centre with
    that truncation taken as half a pixel on average.
    """
    b = KNOB_BLOCKS[line]
    start, end = b[which]
    ox = b["bounds"][0] + HANDLE_SPHERE_CENTRE[0] / 2 - HANDLE_SIZE[0] / 4 - 0.5
    oy = b["bounds"][1] + HANDLE_SPHERE_CENTRE[1] / 2 - HANDLE_SIZE[1] / 4 - 0.5
    pts = []
    for i in range(steps + 1):
        x, y = handle_position(b["ref"], start, end, i / steps)
        pts.append((x + ox, y + oy))
    return pts


def mix_pill_track():
    """Left and right centre x and the centre y of the visible mix pill."""
    dw, dh = MIX_HANDLE_SIZE[0] * 0.5, MIX_HANDLE_SIZE[1] * 0.5
    top = int(MIX_Y - dh * 0.5)
    ox = MIX_PILL_CENTRE[0] / 2 - dw * 0.5 - 0.5
    return MIX_X0 + ox, MIX_X1 + ox, top + MIX_PILL_CENTRE[1] / 2


def dropdown_text_centre(i):
    """Centre of the note text a closed drop-down draws."""
    x, y, w, h = DROPDOWNS[i]
    return x - 1 + (w + 1) / 2.0, y - 4 + (h + 4) / 2.0
