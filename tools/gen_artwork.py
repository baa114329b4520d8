#!/usr/bin/env python3
"""Draws every image of the plug-in window into Resources/ (or a given folder).

    /usr/bin/python3 tools/gen_artwork.py [OUTPUT_DIR] [--only NAME ...]

Needs numpy and PIL (Debian: python3-numpy, python3-pil). The output is
deterministic: the same inputs give byte-identical PNG files. File names are
the resource names with the final "_png" spelled ".png".
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from artwork import background, controls, layout, png  # noqa: E402


def _images():
    """(file name, density in dpi, function drawing it), in catalogue order."""
    items = [("TAVLO_main_background_fixed_Glow.png", 216, background.background),
             ("TAVLO_Main_pill_mask.png", 72, controls.panel_mask)]
    for n in range(1, 5):
        shift = layout.INDICATOR_LINE3_SHIFT if n == 3 else 0.0
        items.append(("knob_indicator_line_%d.png" % n, 144,
                      lambda s=shift: controls.knob_indicator(s)))
    for kind, base in (("feedback", 10), ("tone", 20)):
        for n in range(1, 5):
            items.append(("%s_handle_%d_0_position.png" % (kind, n), 144,
                          lambda s=base + n: controls.arc_handle(s)))
    items += [("dropdown_open_1.png", 144, controls.note_list_panel),
              ("dropdown_open_2.png", 144, controls.note_list_panel),
              ("dropdown_note_hovered_fixed.png", 144, controls.note_hover),
              ("bottom_slider_handle.png", 144, controls.mix_handle)]
    for n, state in enumerate(("standard", "alternating", "offset")):
        items.append(("toggle_%s_2.png" % state, 144, lambda p=n: controls.toggle(p)))
    return items


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out", nargs="?", default=os.path.join(here, "..", "Resources"))
    ap.add_argument("--only", nargs="*", help="draw only these file names")
    args = ap.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    cache = {}
    for name, dpi, draw in _images():
        if args.only and name not in args.only:
            continue
        if draw not in cache:  # both note list panels share one drawing
            cache[draw] = png.encode(draw(), dpi)
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(cache[draw])
        print("%-40s %8d bytes" % (name, len(cache[draw])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
