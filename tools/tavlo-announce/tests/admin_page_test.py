#!/usr/bin/python3
"""The stats page in a real headless browser (Debian's chromium).

Starts tavlo-announce on a fresh SQLite file with three announcements and known counts,
then checks that the page is refused without the admin token, that the page the browser
builds shows the same numbers as `stats --json`, and that a screenshot shows one bar per
non-zero count, in the right colour, at the right length.

Usage: admin_page_test.py PATH_TO_TAVLO_ANNOUNCE
"""

import base64
import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

from PIL import Image

TOKEN = "page-test-token-4f1c9a2b7e"
COLOURS = {"shown": (0x2F, 0x6F, 0xDE), "clicked": (0x1F, 0x9D, 0x55), "dismissed": (0xD6, 0x45, 0x45)}
BAR_AREA, BAR_HEIGHT = 240, 14

# Newest start first is the page's order: alpha, beta, gamma.
ANNOUNCEMENTS = [
    ("alpha", "2026-01-02", None),
    ("beta", "2026-01-01", None),
    ("gamma", "2025-12-01", "2025-12-31"),
]
COUNTS = {"alpha": {"shown": 40, "clicked": 10, "dismissed": 5}, "beta": {"shown": 20, "clicked": 2, "dismissed": 0},
          "gamma": {"shown": 0, "clicked": 0, "dismissed": 0}}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class StatsParser(html.parser.HTMLParser):
    """Reads the rows of the stats table: data-id and the data-count cells."""

    def __init__(self):
        super().__init__()
        self.rows, self.row, self.cell = [], None, None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "tr" and "data-id" in attrs:
            self.row = {"id": attrs["data-id"]}
            self.rows.append(self.row)
        elif tag == "td" and self.row is not None and "data-count" in attrs:
            self.cell = attrs["data-count"]

    def handle_data(self, data):
        if self.cell:
            self.row[self.cell] = data.strip()
            self.cell = None


def bars_in(image):
    """Solid rectangles of each bar colour at least 8 px wide: (colour, x, y, width, height)."""
    pixels = image.load()
    width, height = image.size
    runs = {}
    for y in range(height):
        x = 0
        while x < width:
            colour = pixels[x, y][:3]
            start = x
            while x < width and pixels[x, y][:3] == colour:
                x += 1
            for name, rgb in COLOURS.items():
                if colour == rgb and x - start >= 8:
                    runs.setdefault((name, start, x - start), []).append(y)
    bars = []
    for (name, x, w), ys in runs.items():
        ys.sort()
        top = ys[0]
        for i in range(1, len(ys) + 1):
            if i == len(ys) or ys[i] != ys[i - 1] + 1:
                bars.append((name, x, top, w, ys[i - 1] - top + 1))
                if i < len(ys):
                    top = ys[i]
    return sorted(bars, key=lambda b: b[2])


def main(tool):
    chromium = find_chromium()
    if chromium is None:
        print("FAIL: chromium is not installed (scripts/setup.sh installs it)")
        return 1

    work = tempfile.mkdtemp(prefix="tavlo-admin-page-")
    db = os.path.join(work, "announcements.db")
    token_file = os.path.join(work, "admin-token")
    with open(os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write(TOKEN + "\n")

    for ident, start, end in ANNOUNCEMENTS:
        command = [tool, "add", "--db", db, "--id", ident, "--title", "Title " + ident, "--message", "M",
                   "--link-text", "More", "--link-url", "https://tavlo.example/" + ident, "--plugin", "tavlo",
                   "--start", start]
        if end:
            command += ["--end", end]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)

    env = dict(os.environ)
    env.pop("TAVLO_ANNOUNCE_ADMIN_TOKEN", None)
    service = subprocess.Popen([tool, "serve", "--db", db, "--port", "0", "--admin-token-file", token_file],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    try:
        line = service.stdout.readline().strip()
        check(line.startswith("listening 127.0.0.1:"), "no listening line: %r" % line)
        origin = "http://127.0.0.1:" + line.rsplit(":", 1)[1]

        def post(query):
            request = urllib.request.Request(origin + "/api/analytics/announcement?" + query, data=b"", method="POST")
            try:
                with urllib.request.urlopen(request, timeout=10) as reply:
                    return reply.status
            except urllib.error.HTTPError as error:
                return error.code

        for ident, counts in COUNTS.items():
            for action, times in counts.items():
                for _ in range(times):
                    check(post("announcement_id=%s&action=%s" % (ident, action)) == 200, "count refused")
        check(post("announcement_id=alpha&action=liked") == 400, "unknown action accepted")

        # Without the token, or with a wrong one: 401 and none of the numbers.
        for header in (None, "Bearer wrong-token-123456789", "Basic " + base64.b64encode(b"admin:" + TOKEN[:-1].encode()).decode()):
            request = urllib.request.Request(origin + "/admin")
            if header:
                request.add_header("Authorization", header)
            try:
                urllib.request.urlopen(request, timeout=10)
                check(False, "admin page served with %r" % header)
            except urllib.error.HTTPError as error:
                check(error.code == 401, "admin page with %r answered %d" % (header, error.code))
                check(b"alpha" not in error.read(), "refused page leaks the stats")

        browser = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                   "--disable-dev-shm-usage", "--no-first-run", "--hide-scrollbars", "--force-device-scale-factor=1",
                   "--user-data-dir=" + os.path.join(work, "profile")]
        authorised = origin.replace("http://", "http://vendor:%s@" % TOKEN) + "/admin"

        refused = subprocess.run(browser + ["--dump-dom", origin + "/admin"], capture_output=True, text=True, timeout=120)
        check("data-id" not in refused.stdout and "alpha" not in refused.stdout,
              "the browser without the token saw: %r" % refused.stdout[:200])

        dom = subprocess.run(browser + ["--dump-dom", authorised], capture_output=True, text=True, timeout=120).stdout
        parser = StatsParser()
        parser.feed(dom)
        stats = json.loads(subprocess.run([tool, "stats", "--db", db, "--json"], check=True, capture_output=True, text=True).stdout)

        check([r["id"] for r in parser.rows] == [a[0] for a in ANNOUNCEMENTS], "page rows: %r" % parser.rows)
        for row, expected in zip(parser.rows, stats):
            for action in ("shown", "clicked", "dismissed"):
                check(row.get(action) == str(COUNTS[row["id"]][action]) == str(expected[action]),
                      "%s %s: page %r, stats %r" % (row["id"], action, row.get(action), expected[action]))
            rate = expected["click_through"]
            check(row.get("click_through") == ("%.1f%%" % (rate * 100) if rate is not None else "\u2013"),
                  "%s click-through: %r" % (row["id"], row.get("click_through")))

        shot = os.path.join(work, "admin.png")
        subprocess.run(browser + ["--window-size=1000,700", "--screenshot=" + shot, authorised],
                       capture_output=True, timeout=120)
        check(os.path.exists(shot), "no screenshot")
        if os.path.exists(shot):
            image = Image.open(shot).convert("RGB")
            bars = bars_in(image)
            largest = max(max(c.values()) for c in COUNTS.values())
            expected = [(action, round(BAR_AREA * value / largest))
                        for ident, _, _ in ANNOUNCEMENTS
                        for action, value in COUNTS[ident].items() if value > 0]
            found = [(name, w) for name, _, _, w, _ in bars]
            check(len(found) == len(expected), "bars found %r, expected %r" % (found, expected))
            for (name, w), (want_name, want_w) in zip(found, expected):
                check(name == want_name and abs(w - want_w) <= 1, "bar %s %dpx, expected %s %dpx" % (name, w, want_name, want_w))
            check(all(h == BAR_HEIGHT for _, _, _, _, h in bars), "bar heights %r" % [b[4] for b in bars])
            check(len({x for _, x, _, _, _ in bars}) == 1, "bars do not start at one left edge")
            # The page is drawn: dark text on white, not an empty or error page.
            check(image.getpixel((5, 5)) == (255, 255, 255), "background is not white")
            check(sum(1 for p in image.getdata() if p[0] < 80 and p[1] < 80 and p[2] < 80) > 500, "no text drawn")
    finally:
        service.terminate()
        service.wait(timeout=10)
        if not failures:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept", work)

    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
