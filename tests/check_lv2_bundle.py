#!/usr/bin/env python3
"""Validates the built LV2 bundle's .ttl files with lv2_validate.

JUCE 7.0.5's bundle generator produces a known set of findings that hosts ignore; every
one of those is listed below with how many times it may occur. Any other finding fails.
Usage: check_lv2_bundle.py BUNDLE_DIR PLUGIN_URI
"""
import glob
import os
import re
import subprocess
import sys

LV2 = "http://lv2plug.in/ns/lv2core#"

# (message, pattern the detail lines must match, most occurrences)
KNOWN = [
    ("Subject not in domain <http://usefulinc.com/ns/doap#Project>", r"doap#(maintainer|release)", 2),
    ("Object not in range <%sExtensionData>" % LV2, r"noUserResize", 1),
    ("Object not in range <%sFeature>" % LV2, r"options#interface", 1),
    ("Use of undefined property", r":Program", 1),
    ("has no label", r":Program", 1),
    # Discrete parameters carry lv2:portProperty (toggled, enumeration) although they are
    # lv2:Parameter, not lv2:Port: the switches and the note and mode choices.
    ("Subject not in domain <%sPort>" % LV2, r"delay[1-4]_(enabled|note|mode)\s.*portProperty", 16),
]


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    bundle, uri = sys.argv[1], sys.argv[2]
    ttls = sorted(glob.glob(os.path.join(bundle, "*.ttl")))
    if not ttls:
        print("no .ttl files in %s" % bundle)
        print("0 passed, 1 failed")
        return 1

    manifest = open(os.path.join(bundle, "manifest.ttl")).read()
    failures = []
    if "<%s>" % uri not in manifest:
        failures.append("manifest does not name %s" % uri)

    result = subprocess.run(["lv2_validate"] + ttls, capture_output=True, text=True)
    output = result.stdout + result.stderr

    # Each finding is an "error:" line followed by indented detail lines.
    findings = []
    for block in re.split(r"\n(?=error: )", output):
        if block.startswith("error: "):
            lines = block.strip().splitlines()
            findings.append((lines[0][len("error: "):], " ".join(l.strip() for l in lines[1:6])))

    counts = [0] * len(KNOWN)
    for message, detail in findings:
        for i, (known, pattern, _) in enumerate(KNOWN):
            if known in message and re.search(pattern, detail):
                counts[i] += 1
                break
        else:
            failures.append("unexpected finding: %s | %s" % (message, detail))

    for (known, _, most), seen in zip(KNOWN, counts):
        if seen > most:
            failures.append("%d findings '%s', at most %d expected" % (seen, known, most))

    for f in failures:
        print(f)
    print("lv2_validate: %d findings, all known" % len(findings) if not failures else "")
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
