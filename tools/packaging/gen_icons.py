#!/usr/bin/python3
"""Makes the Standalone's desktop icon, in the hicolor theme's sizes, from the window's artwork.

    gen_icons.py RESOURCES_DIR OUT_DIR

The icon is the raised panel of the window (the background cut out with the panel's
silhouette, so the corners are clear) centred on a square, scaled to each size.
Writes OUT_DIR/SIZExSIZE/apps/tavlo.png for every size in SIZES. Needs PIL (python3-pil).
Exits 2 with a message when the artwork is missing or not as expected.
"""

import os
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from artwork import layout  # noqa: E402

SIZES = (16, 24, 32, 48, 64, 128, 256)
BACKGROUND = "TAVLO_main_background_fixed_Glow.png"
MASK = "TAVLO_Main_pill_mask.png"


def panel(resources):
    """The panel at the background's full resolution, clear outside its silhouette."""
    background = Image.open(os.path.join(resources, BACKGROUND)).convert("RGBA")
    mask = Image.open(os.path.join(resources, MASK)).convert("RGBA")
    scale = layout.BACKGROUND_SCALE
    if mask.size != (layout.PANEL_W, layout.PANEL_H) or background.size != (layout.WINDOW_W * scale,
                                                                             layout.WINDOW_H * scale):
        raise ValueError("unexpected artwork sizes: background %s, mask %s" % (background.size, mask.size))
    box = (layout.PANEL_X * scale, layout.PANEL_Y * scale, (layout.PANEL_X + layout.PANEL_W) * scale,
           (layout.PANEL_Y + layout.PANEL_H) * scale)
    cut = background.crop(box)
    cut.putalpha(mask.getchannel("A").resize(cut.size, Image.LANCZOS))
    side = max(cut.size)
    square = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    square.paste(cut, ((side - cut.width) // 2, (side - cut.height) // 2))
    return square


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    resources, out = argv[1:]
    try:
        square = panel(resources)
    except (OSError, ValueError) as error:
        print("gen_icons.py: %s" % error, file=sys.stderr)
        return 2
    # Scaled with premultiplied alpha, so that the clear corners do not bleed dark fringes.
    premultiplied = square.convert("RGBa")
    for size in SIZES:
        folder = os.path.join(out, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        icon = premultiplied.resize((size, size), Image.LANCZOS).convert("RGBA")
        icon.save(os.path.join(folder, "tavlo.png"), optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
